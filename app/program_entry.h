// The program's entry: sets up the process, asks for the run mode and runs it.
#pragma once

[[noreturn]] void programEntry();
