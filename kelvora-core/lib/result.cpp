#include "lib/result.h"
