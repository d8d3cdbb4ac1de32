// Common: the front end's shared routines. Texts are the settings file's single-byte text
// (Windows-1252), held in std::string; the windows convert at their own edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace corvia {

class KeshRegistry;
class SoundPlayer;

class Common {
 public:
  // `text` with every occurrence of `search` replaced by `replacement`, left to right; a
  // replacement is not searched again. An empty `search` leaves the text as it is.
  static std::string replaceText(std::string_view text,
                                 std::string_view search,
                                 std::string_view replacement);

  // The number a text stands for, read as the settings have always been read: leading
  // blanks skipped, an optional sign, then the decimal digits that follow; 0 when there are
  // none. Saturates at the limits of the type.
  static int32_t numberValue(std::string_view text);

  // A number as the settings have always written it: a leading blank for 0 and above
  // (" 0", " 12"), the sign otherwise ("-1").
  static std::string numberText(int32_t value);

  // The command line of a start with `words` (the arguments after the program's name), as
  // the running front end receives it: the words joined by single blanks, a word that
  // holds a blank or is empty wrapped in double quotes ("-pcat "News & Reference"").
  static std::string commandLineOf(const std::vector<std::string>& words);

  // Plays `file` on `player` when the registry value General/GadgetSounds is not 0. Returns
  // at once; a missing file plays nothing. Both are borrowed for the call.
  static void playGadgetSound(const KeshRegistry& registry,
                              SoundPlayer& player,
                              const std::string& file);

  // Lets the user move the borderless `window` while the left button is held: called from
  // its mouse-press handler. The window manager moves it where it can; otherwise the window
  // follows the pointer until the button is released.
  static void dragForm(QWidget& window);

  // The dial-up entry to bring up before a delivery: the registry's Internet/ConnectScript
  // when Internet/UseAutoConnect is not 0 (empty when that text is empty or absent);
  // otherwise empty.
  static std::string autoConnect(const KeshRegistry& registry);
};

}  // namespace corvia
