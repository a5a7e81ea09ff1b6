// Authenticode signer checks for the product's files.
#pragma once

// The file carries a valid signature whose signer is the publisher.
bool IsPublisherSigned(const wchar_t* path);
// As above for any signer name; a null name passes without a check.
bool IsSignedBy(const wchar_t* path, const wchar_t* signerName);
