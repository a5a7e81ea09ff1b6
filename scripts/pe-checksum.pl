#!/usr/bin/perl
# pe-checksum.pl <file.exe>: writes the PE image checksum into the optional header, the mark
# the uninstaller verifies at start-up to notice a modified or damaged executable.
use strict;
use warnings;

my $path = shift or die "usage: $0 <file.exe>\n";
open(my $fh, '+<:raw', $path) or die "$path: $!\n";
local $/;
my $data = <$fh>;
my $peOffset = unpack('V', substr($data, 0x3C, 4));
die "$path: not a PE image\n" unless substr($data, $peOffset, 4) eq "PE\0\0";
my $sumOffset = $peOffset + 4 + 20 + 64;  # OptionalHeader.CheckSum, same place for PE32 and PE32+
substr($data, $sumOffset, 4) = "\0\0\0\0";

my $padded = length($data) % 2 ? $data . "\0" : $data;
my $sum = 0;
for my $word (unpack('v*', $padded)) {
    $sum += $word;
    $sum = ($sum & 0xFFFF) + ($sum >> 16);
}
$sum = ($sum & 0xFFFF) + ($sum >> 16);
$sum = ($sum + length($data)) & 0xFFFFFFFF;

seek($fh, $sumOffset, 0) or die;
print $fh pack('V', $sum);
close($fh) or die;
