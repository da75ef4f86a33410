# R_MAKEVARS_USER for `make sanitize`: AddressSanitizer and UndefinedBehaviorSanitizer,
# stopping at the first undefined behaviour, with frame pointers for readable stacks.
SAN = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CXXFLAGS = -g -O1 $(SAN)
CXX11FLAGS = -g -O1 $(SAN)
CXX14FLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN)
CFLAGS = -g -O1 $(SAN)
LDFLAGS = $(SAN)
