/*
 * Takes the memory of derived objects from PB_PtrAlloc and returns it through PB_PtrFree.
 */
#include "CPB_BaseObject.h"

#include "PB_Memory.h"

CPB_BaseObject::~CPB_BaseObject() {}

void* CPB_BaseObject::operator new(std::size_t size) noexcept { return PB_PtrAlloc(size, 0); }

void CPB_BaseObject::operator delete(void* p) noexcept { PB_PtrFree(p); }
