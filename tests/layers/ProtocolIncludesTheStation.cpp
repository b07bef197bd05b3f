// Must not build: the protocol layer sits below the station and cannot see its headers.
#include "Station.h"
