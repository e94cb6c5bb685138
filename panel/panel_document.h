// The panel of one patch as a JSON document, for a drawing that is not C++ (the page,
// through the WebAssembly module): the sections with every control's byte and reading,
// the pictures' data and the warnings, all from the model and the engine's functions.
#pragma once
#include <cstdint>
#include <string>

// params: the patch's 112 stored bytes; name: the patch's name.
std::string panelDocument(const uint8_t* params, const std::string& name);
// One control's reading at a byte (0..255), with the value the panel writes for it:
// {"text":..,"beyond":..,"source":..}.
std::string controlDocument(int index, int byte);
