#ifndef HARDWARE_INTERFACE__VISIBILITY_CONTROL_H_
#define HARDWARE_INTERFACE__VISIBILITY_CONTROL_H_

// Symbols of the library are visible by default on this platform; the macros exist for code written against them.
#define HARDWARE_INTERFACE_EXPORT __attribute__((visibility("default")))
#define HARDWARE_INTERFACE_IMPORT
#define HARDWARE_INTERFACE_PUBLIC __attribute__((visibility("default")))
#define HARDWARE_INTERFACE_LOCAL __attribute__((visibility("hidden")))
#define HARDWARE_INTERFACE_PUBLIC_TYPE

#endif  // HARDWARE_INTERFACE__VISIBILITY_CONTROL_H_
