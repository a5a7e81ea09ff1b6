// Self-integrity of an executable image.
#pragma once

// True when the image checksum written into the file's header at build time still matches its
// content. A file without the mark (checksum 0, e.g. a development build) passes; a file that
// cannot be read fails.
bool IsImageChecksumIntact(const wchar_t* path);
