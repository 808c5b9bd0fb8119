// The public headers compile without a warning as C++11, the oldest C++ they promise.
#include "xel/faces.h"
#include "xel/lens.h"
#include "xel/properties.h"
#include "xel/render.h"
#include "xel/xelcore.h"
