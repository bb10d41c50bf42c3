// Defines the interface identifiers of the SDK headers the tests use. The SDK
// declares them in its headers and leaves one definition to each program.
#define INIT_CLASS_IID
#include "vst3_sdk.h"
