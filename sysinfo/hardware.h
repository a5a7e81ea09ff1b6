// The hardware behind the two machine identifiers: CPU, disk and network-adapter texts read
// from the devices. Every query that fails simply gives no text.
#pragma once
#include <string>

namespace hw {

// For MID: "%s:%08x" of the CPU vendor and feature flags; computed once per process.
std::string MidCpuText();
// For MID: the serial of the first disk that answers one of the four identify methods, in
// method order. False when no method got an answer.
bool MidDiskSerial(std::string& serial);
// For MID: the smallest permanent address of the registered network cards (NDIS), else the
// NetBIOS adapter address; empty when neither answers.
std::string MidNetworkText();

// For MID2: the wired (else wireless) adapter address, first through the adapter registry and
// NDIS, then through the adapter list.
std::string Mid2MacText();
// For MID2: serial and model of the first fixed, non-virtual disk that gives a serial.
std::string Mid2DiskText();
// For MID2: "%s,%x,%s" of vendor, signature and brand; computed once per process.
std::string Mid2CpuText();

}  // namespace hw
