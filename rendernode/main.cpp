#include "TDInterface.h"
#include "TDRenderNode.h"

int main(int argc, char** argv) {
  return TDRenderMain(argc, argv, TDInterface::CreateTDInterface, TDInterface::DestroyTDInterface);
}
