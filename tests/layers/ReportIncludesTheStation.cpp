// Must not build: the report reads records and knows nothing of the station that writes them.
#include "Station.h"
