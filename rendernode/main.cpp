#include <csignal>

#include "TDInterface.h"
#include "TDRenderNode.h"

int main(int argc, char** argv) {
  // A file-size limit is one more full disk: a write past it fails with
  // EFBIG, which every writer tells and cleans up after, instead of a
  // signal that ends the node without a word and leaves its files half
  // written.
  signal(SIGXFSZ, SIG_IGN);
  return TDRenderMain(argc, argv, TDInterface::CreateTDInterface, TDInterface::DestroyTDInterface);
}
