// Entry point of the delivery program. Start-up errors end the program with their text on
// standard error and exit code 1. The windows are Qt's, on the offscreen platform when
// there is no display; a second instance hands its line over without building any.
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window/QtUi.h"
#include "shell/PCDelivery.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    corvia::PCDelivery program([] { return platform::createQtUi("delivery"); });
    return program.run(words);
  } catch (const std::exception& e) {
    // Each line of the text (a start-up error names the path and the reason on its second).
    std::istringstream lines(e.what());
    for (std::string l; std::getline(lines, l);) {
      std::cerr << "delivery: " << l << '\n';
    }
  } catch (...) {
    std::cerr << "delivery: start-up failed\n";
  }
  return 1;
}
