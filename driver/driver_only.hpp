#pragma once

// The listing driver's headers are for ijdis and what tests it. A layer beneath it (the decode
// walk, the check, the assembler) that includes one fails here, at compile time, rather than
// linking the listing driver into ijasm: only targets that link ijvm_disassembler define this.
#ifndef IJVM_LISTING_DRIVER
#error "a header of the listing driver (driver/) included by code that does not link it"
#endif
