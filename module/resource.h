// Resource identifiers of the module's own resources.
#pragma once

#define TAMS_VERSION_MAJOR 1
#define TAMS_VERSION_MINOR 0
#define TAMS_VERSION_PATCH 0
#define TAMS_VERSION_TEXT "1.0.0"
