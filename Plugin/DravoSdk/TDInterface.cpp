/*
 * Creates TDInterfaceImpl objects and deletes them through the interface's virtual destructor.
 */
#include "TDInterface.h"

#include <new>

#include "TDInterfaceImpl.h"

TDInterface* TDInterface::CreateTDInterface() { return new (std::nothrow) TDInterfaceImpl(); }

void TDInterface::DestroyTDInterface(TDInterface* iface) { delete iface; }
