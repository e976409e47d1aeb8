#!/bin/sh
# Writes each argument on a line of its own to the file named by
# ORVALLE_ARGS_FILE (a stand-in for a user's call-event program).
: > "$ORVALLE_ARGS_FILE.part"
for a in "$@"; do printf '%s\n' "$a" >> "$ORVALLE_ARGS_FILE.part"; done
mv "$ORVALLE_ARGS_FILE.part" "$ORVALLE_ARGS_FILE"
