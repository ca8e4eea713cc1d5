# Build-time values of the settings module. The defaults are harmless
# test values; production builds pass their own with -D.
set(QUILLET_UPDATE_SERVICE_URL "https://update.orvane.example" CACHE STRING
    "Base URL (scheme and host) of the update and ROM-information services")
set(QUILLET_MIRROR_URL "https://mirror.orvane.example" CACHE STRING
    "Base URL of the ROM and update mirror")
set(QUILLET_ANALYTICS_URL "https://analytics.orvane.example" CACHE STRING
    "Base URL of the web-analytics beacon")
set(QUILLET_TRACKING_URL "https://tracking.orvane.example" CACHE STRING
    "Base URL of the event-tracking service")
set(QUILLET_FEEDBACK_URL "https://feedback.orvane.example" CACHE STRING
    "Base URL of the feedback (error report) service")
set(QUILLET_ANALYTICS_PROPERTY_ID "UA-00000000-0" CACHE STRING
    "Web-analytics property identifier")
set(QUILLET_APPLICATION_KEY "00000000-0000-0000-0000-000000000000" CACHE STRING
    "Application key that signs reports (secret)")
set(QUILLET_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Standard Base64 of the raw 32-byte Ed25519 public key that signs update packages")
set(QUILLET_ADB_VENDOR_ID "0x3a1c" CACHE STRING
    "The maker's USB vendor ID, \"0x\" and four hexadecimal digits")
set(QUILLET_ADB_PRODUCT_ID "0x0c01" CACHE STRING
    "The phone's USB product ID, \"0x\" and four hexadecimal digits")
set(QUILLET_PEMBA_MACHTYPE "8a1d" CACHE STRING
    "Bootloader machine type of the first phone family")
set(QUILLET_KORVO_MACHTYPE "9b2e" CACHE STRING
    "Bootloader machine type of the second phone family")
set(QUILLET_COMPOSITE_PRODUCT_ID "0x0c02" CACHE STRING
    "The phone's composite (MTP + adb) USB product ID")
set(QUILLET_BOOTLOADER_PRODUCT_ID "0x0c03" CACHE STRING
    "The phone's USB product ID in its bootloader")

# The application key is a UUID text; the update key is the standard Base64
# of a raw 32-byte Ed25519 public key, or empty (no update is ever applied).
# CMake's regular expressions have no {n}: the repeats are spelled out.
function(_quillet_repeat out class count)
  string(REPEAT "${class}" ${count} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
_quillet_repeat(_h8 "[0-9A-Fa-f]" 8)
_quillet_repeat(_h4 "[0-9A-Fa-f]" 4)
_quillet_repeat(_h12 "[0-9A-Fa-f]" 12)
_quillet_repeat(_b43 "[A-Za-z0-9+/]" 43)
if(NOT QUILLET_APPLICATION_KEY MATCHES "^${_h8}-${_h4}-${_h4}-${_h4}-${_h12}$")
  message(FATAL_ERROR "QUILLET_APPLICATION_KEY must be a UUID text (8-4-4-4-12 hexadecimal digits)")
endif()
if(QUILLET_UPDATE_PUBLIC_KEY STREQUAL "")
  message(WARNING "no update-signing key: this build never applies an update")
elseif(NOT QUILLET_UPDATE_PUBLIC_KEY MATCHES "^${_b43}=$")
  message(FATAL_ERROR "QUILLET_UPDATE_PUBLIC_KEY must be the standard Base64 of a raw 32-byte Ed25519 public key")
endif()
