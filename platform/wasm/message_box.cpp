#include "platform/platform.h"

// The page asks nothing: its buttons choose the flow, so the question has no answer.
int platformQuestionBox(const char*, const char*) { return BOX_CANCEL; }

// The page shows what is playing itself.
void platformListenBox(const char*, const char*, const ListenState&) {}

// The page reports failures from the entry functions' results.
void platformErrorBox(const char*, const char*) {}
