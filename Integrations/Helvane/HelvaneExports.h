#pragma once
// What the plug-in library exports besides its factory: its version, and
// the two field type tags the record mapper acts on.
#define HELVANE_EXPORT extern "C" __attribute__((visibility("default")))

HELVANE_EXPORT const double HelvaneVersionNumber;
HELVANE_EXPORT const char HelvaneVersionString[];
HELVANE_EXPORT const char booleanType[];
HELVANE_EXPORT const char nsNumberType[];
