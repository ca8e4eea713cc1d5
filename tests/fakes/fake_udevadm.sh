#!/bin/sh
# Recording stand-in for udevadm. Appends its arguments, one call a line, to
# $FAKE_UDEVADM_LOG. With FAKE_UDEVADM_CREATE set to a device node path, a
# "trigger" call creates that file, as udev makes a node usable. A "trigger"
# call exits 1 while "$FAKE_UDEVADM_LOG.fail" exists.
if [ -n "${FAKE_UDEVADM_LOG:-}" ]; then
    printf '%s\n' "$*" >> "$FAKE_UDEVADM_LOG"
fi
if [ "${1:-}" = "trigger" ] && [ -n "${FAKE_UDEVADM_CREATE:-}" ]; then
    mkdir -p "$(dirname "$FAKE_UDEVADM_CREATE")" && : > "$FAKE_UDEVADM_CREATE"
fi
if [ "${1:-}" = "trigger" ] && [ -n "${FAKE_UDEVADM_LOG:-}" ] && [ -e "$FAKE_UDEVADM_LOG.fail" ]; then
    exit 1
fi
exit 0
