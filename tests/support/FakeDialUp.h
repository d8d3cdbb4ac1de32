// A scriptable dial-up for tests, shared by every process that sees the same environment: it
// writes a phone book (platform/DialUp.h), points $CORVIA_PHONEBOOK at it for its lifetime,
// and gives each entry small shell scripts as its up, down and status
// commands. The scripts keep the line's state in files below the fake's directory and append
// their calls to one log ("up <entry> <user>:<password>", "down <entry>"), so a test in this
// process or a program it started can be told to fail and be watched.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvia::test {

class FakeDialUp {
 public:
  // `dir`: an empty directory that the fake owns.
  explicit FakeDialUp(std::string dir) : dir_(std::move(dir)) {
    if (const char* old = std::getenv("CORVIA_PHONEBOOK")) {
      oldBook_ = old;
      hadBook_ = true;
    }
    setenv("CORVIA_PHONEBOOK", phoneBook().c_str(), 1);
    writePhoneBook();
  }

  ~FakeDialUp() {
    if (hadBook_) {
      setenv("CORVIA_PHONEBOOK", oldBook_.c_str(), 1);
    } else {
      unsetenv("CORVIA_PHONEBOOK");
    }
  }

  FakeDialUp(const FakeDialUp&) = delete;
  FakeDialUp& operator=(const FakeDialUp&) = delete;

  // Adds the entry `name` (letters and digits) with the stored user name `user`.
  void addEntry(const std::string& name, const std::string& user = "") {
    const std::string d = entryDir(name);
    std::filesystem::create_directories(d);
    script(d + "/up",
           "read -r user; read -r password\n"
           "echo \"up " +
               name + " $user:$password\" >> '" + log() +
               "'\n"
               "if [ -e '" +
               d +
               "/hang' ]; then exec sleep 30; fi\n"
               "if [ -s '" +
               d +
               "/failures' ]; then\n"
               "  head -n 1 '" +
               d +
               "/failures'\n"
               "  tail -n +2 '" +
               d + "/failures' > '" + d +
               "/failures.tmp'\n"
               "  mv '" +
               d + "/failures.tmp' '" + d +
               "/failures'\n"
               "  exit 1\n"
               "fi\n"
               ": > '" +
               d + "/line'\n");
    script(d + "/down", "echo \"down " + name + "\" >> '" + log() +
                            "'\n"
                            "if [ ! -e '" +
                            d + "/stuck' ]; then rm -f '" + d + "/line'; fi\n");
    script(d + "/status", "[ -e '" + d + "/line' ]\n");
    entries_ += "[" + name + "]\nup=\"" + d + "/up\"\ndown=\"" + d + "/down\"\nstatus=\"" + d +
                "/status\"\n" + (user.empty() ? "" : "user=" + user + "\n");
    writePhoneBook();
  }

  // The next attempts to bring `name` up fail, one per text, each printing its text.
  void failNext(const std::string& name, const std::vector<std::string>& texts) {
    std::ofstream out(entryDir(name) + "/failures");
    for (const std::string& t : texts) {
      out << t << "\n";
    }
  }

  // The line of `name` is up (as if another program had dialed it) or down.
  void setLineUp(const std::string& name, bool up) {
    const std::string line = entryDir(name) + "/line";
    if (up) {
      std::ofstream{line};
    } else {
      std::filesystem::remove(line);
    }
  }

  bool lineUp(const std::string& name) const {
    return std::filesystem::exists(entryDir(name) + "/line");
  }

  // Bringing `name` up never ends; taking it down leaves the line up.
  void hangOnUp(const std::string& name) { std::ofstream{entryDir(name) + "/hang"}; }

  void stickOnDown(const std::string& name) { std::ofstream{entryDir(name) + "/stuck"}; }

  // The calls so far, in order; the log is emptied.
  std::vector<std::string> takeCalls() {
    std::vector<std::string> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    std::filesystem::remove(log());
    return out;
  }

  std::string phoneBook() const { return dir_ + "/phonebook"; }

 private:
  std::string entryDir(const std::string& name) const { return dir_ + "/lines/" + name; }

  std::string log() const { return dir_ + "/calls"; }

  static void script(const std::string& path, const std::string& body) {
    {
      std::ofstream out(path);
      out << "#!/bin/sh\n" << body;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  void writePhoneBook() {
    std::ofstream out(phoneBook());
    out << "# the fake's entries\n" << entries_;
  }

  std::string dir_;
  std::string entries_;
  std::string oldBook_;
  bool hadBook_ = false;
};

}  // namespace corvia::test
