/*
 * Ties a platform critical section's setup and deletion to each CCriticalSection's lifetime.
 */
#include "CriticalSection.h"

namespace VEL {

CCriticalSection::CCriticalSection() { InitializeCriticalSection(&section_); }
CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&section_); }

} // namespace VEL
