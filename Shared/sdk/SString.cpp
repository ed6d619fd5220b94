#include "SString.h"
