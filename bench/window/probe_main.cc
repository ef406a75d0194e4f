// The real program with one addition for the window benchmark: it prints
// "loaded" each time the interface's document has loaded.

#include <cstdio>

#include "app.h"

int main(int argc, char** argv) {
  quillory::app::RunObserver observer;
  observer.page_loaded = [] {
    std::puts("loaded");
    std::fflush(stdout);
  };
  return quillory::app::run(argc, argv, observer);
}
