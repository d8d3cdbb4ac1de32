#include "platform/Registry.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/Ascii.h"
#include "platform/FileSystem.h"
#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace platform {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string lowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = asciiToLower(c);
  }
  return out;
}

// "a\\b\c" -> "a\b\c": empty names are dropped.
std::string normalizePath(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('\\', i);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (end > i) {
      if (!out.empty()) {
        out += '\\';
      }
      out.append(path.substr(i, end - i));
    }
    i = end + 1;
  }
  return out;
}

struct Value {
  std::string name;
  RegValue value;
};

struct Key {
  std::string path;  // as first created
  std::vector<Value> values;

  Value* find(std::string_view name) {
    for (Value& v : values) {
      if (equalNoCase(v.name, name)) {
        return &v;
      }
    }
    return nullptr;
  }
};

// Keys by their lower-cased path; the root key "" always exists.
using Tree = std::map<std::string, Key>;

// --- text form ---

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHexDigits[u >> 4];
      out += kHexDigits[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void appendKeyPath(std::string& out, std::string_view path) {
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '%' || c == ']' || u < 0x20 || u == 0x7f) {
      out += '%';
      out += kHexDigits[u >> 4];
      out += kHexDigits[u & 15];
    } else {
      out += c;
    }
  }
}

void appendHex(std::string& out, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto u = static_cast<unsigned char>(bytes[i]);
    if (i > 0) {
      out += ',';
    }
    out += kHexDigits[u >> 4];
    out += kHexDigits[u & 15];
  }
}

void appendValue(std::string& out, const Value& v) {
  if (v.name.empty()) {
    out += '@';
  } else {
    appendQuoted(out, v.name);
  }
  out += '=';
  const std::string& d = v.value.data;
  if (v.value.type == kRegSz && !d.empty() && d.back() == '\0') {
    out += "sz:";
    appendQuoted(out, std::string_view(d).substr(0, d.size() - 1));
  } else if (v.value.type == kRegDword && d.size() == 4) {
    out += "dword:";
    for (size_t i = 4; i-- > 0;) {
      const auto u = static_cast<unsigned char>(d[i]);
      out += kHexDigits[u >> 4];
      out += kHexDigits[u & 15];
    }
  } else if (v.value.type == kRegBinary) {
    out += "hex:";
    appendHex(out, d);
  } else {
    out += "hex(" + std::to_string(v.value.type) + "):";
    appendHex(out, d);
  }
  out += '\n';
}

std::string serialize(const Tree& tree, RegRoot root) {
  std::string out =
      root == RegRoot::kCurrentUser
          ? "; Registry HKEY_CURRENT_USER. Change it only while no program uses it.\n"
          : "; Registry HKEY_LOCAL_MACHINE. Change it only while no program uses it.\n";
  for (const auto& [lower, key] : tree) {
    if (lower.empty() && key.values.empty()) {
      continue;
    }
    out += "\n[";
    appendKeyPath(out, key.path);
    out += "]\n";
    for (const Value& v : key.values) {
      appendValue(out, v);
    }
  }
  return out;
}

class LineParser {
 public:
  explicit LineParser(std::string_view line) : s_(line) {}

  bool atEnd() const { return pos_ == s_.size(); }

  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool takeWord(std::string_view word) {
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  bool quoted(std::string& out) {
    if (!take('"')) {
      return false;
    }
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') {
        return true;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) {
        return false;
      }
      c = s_[pos_++];
      switch (c) {
        case '\\':
        case '"':
          out += c;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'x': {
          int byte = 0;
          if (!hexByte(byte)) {
            return false;
          }
          out += static_cast<char>(byte);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool hexByte(int& byte) {
    if (pos_ + 2 > s_.size()) {
      return false;
    }
    const int hi = hexValue(s_[pos_]);
    const int lo = hexValue(s_[pos_ + 1]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    byte = hi * 16 + lo;
    pos_ += 2;
    return true;
  }

  bool hexList(std::string& out) {
    if (atEnd()) {
      return true;
    }
    do {
      int byte = 0;
      if (!hexByte(byte)) {
        return false;
      }
      out += static_cast<char>(byte);
    } while (take(','));
    return atEnd();
  }

  bool decimal(uint32_t& out) {
    uint64_t v = 0;
    size_t digits = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      v = v * 10 + static_cast<uint64_t>(s_[pos_] - '0');
      if (v > 0xffffffffu) {
        return false;
      }
      ++pos_;
      ++digits;
    }
    out = static_cast<uint32_t>(v);
    return digits > 0;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool parseKeyPath(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return false;
    }
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool parseValue(std::string_view line, Value& v) {
  LineParser p(line);
  if (!p.take('@') && (!p.quoted(v.name) || v.name.empty())) {
    return false;
  }
  if (!p.take('=')) {
    return false;
  }
  if (p.takeWord("sz:")) {
    v.value.type = kRegSz;
    if (!p.quoted(v.value.data) || !p.atEnd()) {
      return false;
    }
    v.value.data += '\0';
    return true;
  }
  if (p.takeWord("dword:")) {
    v.value.type = kRegDword;
    int bytes[4] = {0, 0, 0, 0};
    for (int& b : bytes) {
      if (!p.hexByte(b)) {
        return false;
      }
    }
    for (int i = 3; i >= 0; --i) {
      v.value.data += static_cast<char>(bytes[i]);
    }
    return p.atEnd();
  }
  if (p.takeWord("hex:")) {
    v.value.type = kRegBinary;
    return p.hexList(v.value.data);
  }
  if (p.takeWord("hex(")) {
    return p.decimal(v.value.type) && p.take(')') && p.take(':') && p.hexList(v.value.data);
  }
  return false;
}

Key& ensureKey(Tree& tree, std::string_view path) {
  std::string lower;
  Key* key = &tree[""];
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('\\', i);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string sub(path.substr(0, end));
    auto [it, inserted] = tree.try_emplace(lowerCopy(sub));
    if (inserted) {
      it->second.path = sub;
    }
    key = &it->second;
    i = end + 1;
  }
  return *key;
}

// Reads `text` into `tree`; the result is the number of lines that could not be read. Such
// a line is skipped, and so are the values below a key line that cannot be read (they
// would land in the wrong key): every other value is kept. A UTF-8 byte-order mark, which
// editors put at the start of a file, is no part of the text.
size_t parse(std::string_view text, Tree& tree) {
  tree.clear();
  tree[""];
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  size_t bad = 0;
  Key* current = nullptr;
  bool inBadKey = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      line.remove_prefix(1);
    }
    if (line.empty() || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      std::string path;
      if (line.back() != ']' || !parseKeyPath(line.substr(1, line.size() - 2), path)) {
        ++bad;
        current = nullptr;
        inBadKey = true;
        continue;
      }
      current = &ensureKey(tree, normalizePath(path));
      inBadKey = false;
      continue;
    }
    Value v;
    if (current == nullptr || !parseValue(line, v)) {
      // Values of a key line that could not be read were counted with it.
      bad += inBadKey ? 0 : 1;
      continue;
    }
    if (Value* old = current->find(v.name)) {
      old->value = std::move(v.value);
    } else {
      current->values.push_back(std::move(v));
    }
  }
  return bad;
}

// --- the process-wide view of each file ---

struct Store {
  Tree tree;
  FileStamp stamp;
  bool loaded = false;
};

std::mutex& storesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, Store>& stores() {
  static std::map<std::string, Store> all;
  return all;
}

// Brings `store` up to date with the file. Called with the file's lock held.
void refresh(const std::string& file, Store& store) {
  const FileStamp now = stampOf(file);
  if (store.loaded && now == store.stamp) {
    return;
  }
  store.loaded = true;
  store.stamp = now;
  store.tree.clear();
  store.tree[""];
  if (!now.exists) {
    return;
  }
  std::string text;
  const ReadResult read = readWholeFile(file, text);
  if (read == ReadResult::kMissing) {
    store.stamp = FileStamp();
    return;
  }
  if (read == ReadResult::kOk) {
    if (parse(text, store.tree) == 0) {
      return;
    }
    // Damaged lines: the values that could be read are used, and a copy of the file as it
    // is keeps the rest before the next save writes the file without them.
    if (!keepDamagedFile(file, "registry file", KeepMode::kCopy)) {
      store.loaded = false;  // no copy: the file must not be written over
    }
    return;
  }
  store.tree.clear();
  store.tree[""];
  if (read == ReadResult::kError) {
    // Unreadable, not damaged: leave it in place and try again on the next operation.
    store.loaded = false;
    return;
  }
  // Too large to be a registry file: kept aside whole, and the root starts empty.
  if (!keepDamagedFile(file, "registry file", KeepMode::kMove)) {
    // Still in its place: like an unreadable file, it must not be written over.
    store.loaded = false;
    return;
  }
  store.stamp = stampOf(file);
}

// Runs `fn` on the current tree of `root` under the file's lock. With `write`, `fn` returns
// whether it changed the tree, and a change is saved; the result is false when it could not
// be. Without `write`, the result is what `fn` returns.
template <typename Fn>
bool withTree(RegRoot root, bool write, Fn fn) {
  const std::string file = registryFilePath(root);
  std::lock_guard<std::mutex> guard(storesMutex());
  Store& store = stores()[file];
  if (write) {
    (void)makeDirectories(directoryOf(file), 0700);  // a failure shows as the lock's
  }
  FileLock lock = FileLock::lock(file + ".lock", true);
  if (!lock.isLocked()) {
    if (write) {
      return false;
    }
    // Nothing can have been saved where no lock file can be made; read what is there.
  }
  refresh(file, store);
  if (!write) {
    return fn(store.tree);
  }
  if (!store.loaded) {
    return false;  // the file's values are not known, so saving would lose them
  }
  if (!fn(store.tree)) {
    return true;
  }
  if (!replaceFileAtomically(file, serialize(store.tree, root), 0600)) {
    store.loaded = false;  // our tree holds a change that is not in the file
    return false;
  }
  store.stamp = stampOf(file);
  return true;
}

}  // namespace

std::string registryFilePath(RegRoot root) {
  const char* name =
      root == RegRoot::kCurrentUser ? "HKEY_CURRENT_USER.reg" : "HKEY_LOCAL_MACHINE.reg";
  const char* dir = std::getenv("CORVIA_REGISTRY_DIR");
  if (dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/" + name;
  }
  if (root == RegRoot::kCurrentUser) {
    return userConfigDirectory() + "/registry/" + name;
  }
  const std::string program = programDirectory();
  return (program.empty() ? std::string(".") : program) + "/registry/" + name;
}

std::optional<RegKey> RegKey::open(RegRoot root, std::string_view path) {
  std::string normal = normalizePath(path);
  const std::string lower = lowerCopy(normal);
  bool found = false;
  withTree(root, false, [&](Tree& tree) {
    auto it = tree.find(lower);
    found = it != tree.end();
    return found;
  });
  if (!found) {
    return std::nullopt;
  }
  return RegKey(root, std::move(normal));
}

std::optional<RegKey> RegKey::create(RegRoot root, std::string_view path) {
  std::string normal = normalizePath(path);
  const std::string lower = lowerCopy(normal);
  const bool ok = withTree(root, true, [&](Tree& tree) {
    if (tree.count(lower) != 0) {
      return false;
    }
    ensureKey(tree, normal);
    return true;
  });
  if (!ok) {
    return std::nullopt;
  }
  return RegKey(root, std::move(normal));
}

std::optional<RegValue> RegKey::query(std::string_view name) const {
  std::optional<RegValue> result;
  const std::string lower = lowerCopy(path_);
  withTree(root_, false, [&](Tree& tree) {
    auto it = tree.find(lower);
    if (it == tree.end()) {
      return false;
    }
    if (const Value* v = it->second.find(name)) {
      result = v->value;
    }
    return true;
  });
  return result;
}

bool RegKey::setValue(std::string_view name, const RegValue& value) const {
  return withTree(root_, true, [&](Tree& tree) {
    Key& key = ensureKey(tree, path_);
    if (Value* old = key.find(name)) {
      if (old->value == value) {
        return false;
      }
      old->value = value;
    } else {
      key.values.push_back(Value{std::string(name), value});
    }
    return true;
  });
}

bool RegKey::deleteValue(std::string_view name) const {
  const std::string lower = lowerCopy(path_);
  bool found = false;
  const bool saved = withTree(root_, true, [&](Tree& tree) {
    auto it = tree.find(lower);
    if (it == tree.end()) {
      return false;
    }
    std::vector<Value>& values = it->second.values;
    for (auto v = values.begin(); v != values.end(); ++v) {
      if (equalNoCase(v->name, name)) {
        values.erase(v);
        found = true;
        return true;
      }
    }
    return false;
  });
  return found && saved;
}

std::vector<std::string> RegKey::valueNames() const {
  std::vector<std::string> names;
  const std::string lower = lowerCopy(path_);
  withTree(root_, false, [&](Tree& tree) {
    auto it = tree.find(lower);
    if (it != tree.end()) {
      for (const Value& v : it->second.values) {
        names.push_back(v.name);
      }
    }
    return true;
  });
  return names;
}

std::vector<std::string> RegKey::subKeyNames() const {
  std::vector<std::string> names;
  const std::string prefix = path_.empty() ? std::string() : lowerCopy(path_) + "\\";
  withTree(root_, false, [&](Tree& tree) {
    for (auto it = tree.lower_bound(prefix); it != tree.end(); ++it) {
      const std::string& lower = it->first;
      if (lower.compare(0, prefix.size(), prefix) != 0) {
        break;
      }
      if (lower.size() > prefix.size() && lower.find('\\', prefix.size()) == std::string::npos) {
        names.push_back(it->second.path.substr(prefix.size()));
      }
    }
    return true;
  });
  return names;
}

}  // namespace platform
