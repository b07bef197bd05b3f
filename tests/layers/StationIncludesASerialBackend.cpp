// Must not build: a backend's header is the serial layer's own business.
#include "posix/VaPortList.h"
