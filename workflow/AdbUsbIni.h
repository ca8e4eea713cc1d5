#pragma once

#include <string>

// The user's adb vendor-ID list: "<home>/.android/adb_usb.ini", where home is
// $HOME, else the password database's home folder; "" when neither is known.
std::string AdbUsbIniPath();

// Makes sure the list names the maker's vendor ID (the adbVendorId setting).
// A line equal to it after trimming blanks, tabs and line ends, in any case,
// leaves the file untouched. Otherwise the ID is appended as a last line and
// the whole list is written to "adb_usb.ini.tmp" beside it (creating
// ".android" when missing), each line followed by a line end, and renamed
// over the list; a failed write leaves the old file as it was, and so does a
// list that exists but cannot be read (an ERROR line, false). True when the
// list names the ID afterwards.
bool AddVendorIdToAdbUsbIni();
