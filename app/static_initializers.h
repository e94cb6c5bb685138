// Start-up hook: the table of static initializers run by the entry. Apart from the exit
// table so that the units they prepare can register exit functions without a cycle.
#pragma once

using StaticInitializer = void (*)();

// Empties the ExitTable, then calls every non-empty initializer in table order.
void runStaticInitializers();
