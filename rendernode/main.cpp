#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>

#include "TDInterface.h"
#include "TDRenderNode.h"

int main(int argc, char** argv) {
  // A file-size limit is one more full disk: a write past it fails with
  // EFBIG, which every writer tells and cleans up after, instead of a
  // signal that ends the node without a word and leaves its files half
  // written.
  signal(SIGXFSZ, SIG_IGN);
  try {
    return TDRenderMain(argc, argv, TDInterface::CreateTDInterface, TDInterface::DestroyTDInterface);
  } catch (const std::bad_alloc&) {
    // The modes fail a frame or a render that runs out of memory and go
    // on; whatever else does ends the node with a word and its failure
    // status, not an abort. Its threads are still running: no teardown.
    fputs("TDRender: out of memory.\n", stderr);
    fflush(stdout);
    fflush(stderr);
    _exit(kTDRenderFailed);
  }
}
