#pragma once

#include <string>

// The user's adb vendor-ID list: "<home>/.android/adb_usb.ini", where home is
// $HOME, else the password database's home folder; "" when neither is known.
std::string AdbUsbIniPath();

// Makes sure the list names the maker's vendor ID (the adbVendorId setting).
// A line equal to it after trimming blanks, tabs and line ends, in any case,
// leaves the file untouched. Otherwise the ID is appended as a last line and
// the whole list, each line followed by a line end, is written to a new file
// beside it ("adb_usb.ini.tmp." and eight random hex digits; ".android" is
// created when missing) that gets the list's mode, then renamed over the
// list. Nothing at any other name is followed or changed. A failed write
// leaves the old file as it was and removes the new one; a list that exists
// but cannot be read is left as it is too (an ERROR line, false). True when
// the list names the ID afterwards.
bool AddVendorIdToAdbUsbIni();
