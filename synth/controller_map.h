// The MIDI controllers that drive the stored bytes: one table for every face that takes
// MIDI (the plugin in each format; the MIDI importer may read its files' controllers by
// it), documented in docs/controller-map.md. A controller's value 0..127 becomes the
// byte 0..100 rounded to the nearest; NRPN (99 = MSB, 98 = LSB) names any stored byte by
// its index (MSB 0, LSB 0..111) and its data entry (6) gives the byte itself, 0..100.
#pragma once
#include <cstdint>

struct ControllerTarget {
  uint8_t controller;   // the control change's number
  int param;            // the stored byte it drives
};

constexpr uint8_t NRPN_MSB_CONTROLLER = 99;
constexpr uint8_t NRPN_LSB_CONTROLLER = 98;
constexpr uint8_t DATA_ENTRY_CONTROLLER = 6;
constexpr uint8_t NRPN_PARAM_MSB = 0;   // the bank of the stored bytes

extern const ControllerTarget CONTROLLER_MAP[];
extern const int CONTROLLER_MAP_SIZE;

// The stored byte a control change drives, or -1 (the NRPN ones and unmapped controllers).
int controllerParam(uint8_t controller);
// A controller's 7-bit value as a stored byte.
uint8_t controllerByte(uint8_t value);
