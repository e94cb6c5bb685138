// The parameter reference as the musician reads it: docs/parameters.md and
// `songtool --explain`, both written from the parameter-meaning table.
#pragma once
#include <string>

// The whole of docs/parameters.md.
std::string parametersDoc();
// What parameter `index` controls, its unit, target, neutral value and the quantities of
// a few bytes; of `byte` too when it is 0..100.
std::string explainText(int index, int byte);
// songtool --explain NAME [BYTE]: prints the text, returns the exit code.
int explainParameter(const std::string& name, const std::string& byte);
