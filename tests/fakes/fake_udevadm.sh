#!/bin/sh
# Recording stand-in for udevadm. Appends its arguments, one call a line, to
# $FAKE_UDEVADM_LOG. With FAKE_UDEVADM_CREATE set to a device node path, a
# "trigger" call creates that file, as udev makes a node usable.
if [ -n "${FAKE_UDEVADM_LOG:-}" ]; then
    printf '%s\n' "$*" >> "$FAKE_UDEVADM_LOG"
fi
if [ "${1:-}" = "trigger" ] && [ -n "${FAKE_UDEVADM_CREATE:-}" ]; then
    mkdir -p "$(dirname "$FAKE_UDEVADM_CREATE")" && : > "$FAKE_UDEVADM_CREATE"
fi
exit 0
