// DownloaderPaths: where the front end finds its files, all below its program directory (the
// directory of its executable). delivery's program directory is "delivery" below it, with the
// data directories in the one spelling delivery creates them (USER, TEMPLATE).
#pragma once

#include <string>

namespace corvia {

struct DownloaderPaths {
  std::string programDir;  // without a trailing "/"

  // The front end's own settings and lists.
  std::string settingsFile() const { return programDir + "/CorviaDownloader.ini"; }

  // delivery's program directory and program.
  std::string deliveryDir() const { return programDir + "/delivery"; }

  std::string deliveryProgram() const { return deliveryDir() + "/delivery"; }

  // delivery's user directory (package pages) and template directory.
  std::string userDir() const { return deliveryDir() + "/USER"; }

  std::string templateDir() const { return deliveryDir() + "/TEMPLATE"; }

  // delivery's product configuration, into which the front end writes its logger command.
  std::string oemConfig() const { return templateDir() + "/oem.cfg"; }

  // The sound played when the user starts a delivery.
  std::string soundFile() const { return programDir + "/resources/TVUpdate.wav"; }

  // The name under which delivery's logger starts the front end.
  std::string corviarun() const { return programDir + "/corviarun"; }
};

}  // namespace corvia
