#include "tests/unit/EngineFixture.h"
