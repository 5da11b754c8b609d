/*
 * Parses the serve command line into ServeOptions and its engine settings, and builds the --help
 * text, both from one table of Option rows. Each row says whether an option is a flag, a ranged
 * number or text, and holds member pointers to where a flag or number is stored; text options are
 * matched by name in ParseCommandLine. CommandLineHelp walks the same rows in order, fills in
 * defaults from a default-constructed ServeOptions and aligns the help column. Parsing stops at
 * the first error, whose message ends with the hint to see the help.
 */
#include "serve/cli.h"

#include <cstdlib>
#include <string>

#include "engine/endpoint_text.h"
#include "serve/text/messages.h"

namespace vx {

namespace {

// A whole decimal number in [low, high].
bool ParseCount(const std::string& text, long low, long high, int* out) {
  // At most nine digits keeps the value below 10^9, so strtol cannot overflow a long and the cast
  // to int fits; a sign, a space or an empty string is refused. With the range 1 to 86400, "86400"
  // passes and "86401" fails.
  if (text.empty() || text.size() > 9)
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  long v = std::strtol(text.c_str(), nullptr, 10);
  // The output is written only on success, so a refused value leaves the earlier value or default
  // in place.
  if (v < low || v > high)
    return false;
  *out = static_cast<int>(v);
  return true;
}

// Seconds in one day, the bound for several timeouts and intervals below.
constexpr long kDay = 86400;
// Where --help starts an option's text, in terminal columns.
constexpr std::size_t kHelpColumn = 28;

// Where an option's value goes: a flag or a number of ServeOptions or of its
// engine settings, or text that the parser checks by name.
struct Target {
  // A flag or number row sets exactly one of these four; Text rows leave all of them null.
  bool ServeOptions::*flag = nullptr;
  bool engine::EngineSettings::*engineFlag = nullptr;
  int ServeOptions::*number = nullptr;
  int engine::EngineSettings::*engineNumber = nullptr;
};

// One row of the command line: how it is parsed and how --help shows it.
struct Option {
  const char* shortName;  // may be null
  const char* name;
  const char* valueName;  // null: an option without a value
  long low, high;         // a number's range
  Target target;          // nothing for text values
  // The help's lines after the option column; "{default}" and "{max}" stand
  // for the number's default and upper bound.
  const char* help;

  // A row with a value name but no number target is a text option.
  bool IsNumber() const { return target.number != nullptr || target.engineNumber != nullptr; }
};

// Each helper fills only the Target member for its kind, in the order of Target's fields.
constexpr Option Flag(const char* shortName, const char* name, bool ServeOptions::*flag,
                      const char* help) {
  return {shortName, name, nullptr, 0, 0, {flag, nullptr, nullptr, nullptr}, help};
}
constexpr Option EngineFlag(const char* name, bool engine::EngineSettings::*flag,
                            const char* help) {
  return {nullptr, name, nullptr, 0, 0, {nullptr, flag, nullptr, nullptr}, help};
}
constexpr Option Number(const char* name, const char* valueName, long low, long high,
                        int ServeOptions::*number, const char* help) {
  return {nullptr, name, valueName, low, high, {nullptr, nullptr, number, nullptr}, help};
}
constexpr Option EngineNumber(const char* name, const char* valueName, long low, long high,
                              int engine::EngineSettings::*number, const char* help) {
  return {nullptr, name, valueName, low, high, {nullptr, nullptr, nullptr, number}, help};
}
constexpr Option Text(const char* shortName, const char* name, const char* valueName,
                      const char* help) {
  return {shortName, name, valueName, 0, 0, {}, help};
}

// In the order --help lists them.
const Option kOptions[] = {
#ifdef _WIN32
    Text("-d", "--dir", "目录",
         "setting.ini 所在的目录 (默认: 当前目录;\n"
         "--install 时默认为 vexhold-serve.exe 所在的目录)"),
#else
    Text("-d", "--dir", "目录", "setting.ini 所在的目录 (默认: 当前目录)"),
#endif
    Flag("-q", "--quiet", &ServeOptions::quiet, "不记录连接的建立和关闭"),
    Flag("-w", "--watch", &ServeOptions::watch,
         "setting.ini 改变时自动重新读取; 没有能运行的映射时\n"
         "不退出, 等待文件改变"),
    Text(nullptr, "--bind", "地址",
         "监听的本地地址 (默认: 所有 IPv4 接口; :: 为 IPv6,\n"
         "系统允许时同时接受 IPv4)"),
    EngineNumber("--connect-timeout", "秒", 1, kDay, &engine::EngineSettings::connectTimeoutSeconds,
                 "连接远程地址的超时, 包括解析主机名和依次尝试的\n"
                 "全部地址 (默认: {default})"),
    EngineNumber("--idle-timeout", "秒", 0, 7 * kDay, &engine::EngineSettings::idleTimeoutSeconds,
                 "双向都没有数据这么久的连接被关闭 (默认: {default}, 不关闭)"),
    EngineNumber("--max-connections", "N", 1, 1000000, &engine::EngineSettings::maxConnections,
                 "每个映射同时转发的连接数上限 (默认: {default}),\n"
                 "超过时新连接立即被关闭; UDP 映射为会话数上限,\n"
                 "超过时新客户端的数据报被丢弃"),
    EngineNumber("--udp-idle-timeout", "秒", 1, 7 * kDay,
                 &engine::EngineSettings::udpIdleTimeoutSeconds,
                 "UDP 会话双向都没有数据报这么久后结束 (默认: {default})"),
    EngineFlag("--half-close", &engine::EngineSettings::halfClose,
               "一方关闭发送后把关闭传给另一方, 两个方向都结束后才关闭连接\n"
               "(默认: 任一方关闭即关闭整个连接, 已收到的数据先送出)"),
#ifdef _WIN32
    Number("--stats-interval", "秒", 1, kDay, &ServeOptions::statsIntervalSeconds,
           "每隔这么久记录统计数字 (默认: 只在停止时)"),
#else
    Number("--stats-interval", "秒", 1, kDay, &ServeOptions::statsIntervalSeconds,
           "每隔这么久记录统计数字 (默认: 只在 SIGUSR1 时和停止时)"),
#endif
    Text(nullptr, "--status", "[地址:]端口",
         "在这个地址上用 HTTP 提供统计数字: /metrics 为 Prometheus\n"
         "格式, /pairs 为 JSON (默认: 关闭; 只给端口时只监听\n"
         "127.0.0.1; IPv6 地址写在方括号里, 如 [::1]:9100)"),
    EngineNumber("--threads", "N", 1, 64, &engine::EngineSettings::threads,
                 "转发线程数, 映射分布到各线程 (默认: {default})"),
    EngineNumber("--busy-poll", "微秒", 0, 1000, &engine::EngineSettings::busyPollMicroseconds,
                 "处理完事件后最多继续查看这么久再休眠, 降低往返延迟,\n"
                 "代价是频繁的一问一答约多用一倍 CPU; 随来回的间隔\n"
                 "自动伸缩 (默认: {default}, 立即休眠; 最大 {max})"),
#ifdef _WIN32
    Number("--log-size", "MiB", 1, kMaxLogSizeMiB, &ServeOptions::logSizeMiB,
           "服务日志文件的大小上限 (默认 {default}), 超过时换新文件,\n"
           "保留 3 个旧文件 (vexhold-serve.1.log 到 .3.log)"),
    Flag(nullptr, "--install", &ServeOptions::install,
         "安装为自动启动的 Windows 服务 (需要管理员权限),\n"
         "其余选项写进服务的命令行"),
    Flag(nullptr, "--uninstall", &ServeOptions::uninstall, "停止并删除服务 (需要管理员权限)"),
    Text(nullptr, "--name", "服务名", "服务的名称 (默认: vexhold-serve)"),
    Flag(nullptr, "--service", &ServeOptions::service, "由服务管理器使用, 不要手动指定"),
#else
    Number("--log-size", "MiB", 1, kMaxLogSizeMiB, &ServeOptions::logSizeMiB,
           "只用于 Windows 服务的日志文件, 这里没有作用"),
#endif
    Flag("-h", "--help", &ServeOptions::help, "显示本帮助并退出"),
    Flag("-V", "--version", &ServeOptions::version, "显示版本并退出"),
};

// Names are compared whole, so an abbreviation finds nothing, and a short name written as "-d=x"
// finds no row because only "--" arguments are split at '='.
const Option* FindOption(const std::string& arg) {
  for (const Option& o : kOptions) {
    if (arg == o.name || (o.shortName != nullptr && arg == o.shortName))
      return &o;
  }
  return nullptr;
}

// Used only on rows where IsNumber holds; the ServeOptions pointer wins, otherwise the engine
// member is used.
int& NumberIn(const Option& o, ServeOptions* options) {
  return o.target.number != nullptr ? options->*(o.target.number)
                                    : options->engine.*(o.target.engineNumber);
}

// As the message for a value out of range shows it: "1-86400".
std::string RangeText(const Option& o) {
  return std::to_string(o.low) + "-" + std::to_string(o.high);
}

// The search resumes after the inserted text, so a replacement that contains the pattern, as "\n"
// followed by spaces does, is not matched again.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// Columns on a terminal: the Chinese value names take two each.
std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Only ASCII bytes and three-byte lead bytes add width; continuation bytes and other lead
    // bytes add none, so "目录" is six bytes but four columns.
    if (c < 0x80)
      ++width;
    else if ((c & 0xF0) == 0xE0)
      width += 2;  // a three-byte character: CJK in our texts
  }
  return width;
}

#ifdef _WIN32
// What the service manager takes as a name: not empty, at most 256
// characters, no slash or backslash.
bool IsServiceName(const std::string& text) {
  return !text.empty() && text.size() <= 256 && text.find_first_of("/\\") == std::string::npos;
}
#endif

bool ValidBindAddress(const std::string& text) {
  return engine::ParseLiteralAddress(text).has_value();
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, ServeOptions* options,
                      std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // "--name=value" and "--name value" alike.
    std::string inlineValue;
    bool hasInline = false;
    // Only long options are split at the first '=': "--dir=x" becomes the name "--dir" with the
    // value "x".
    if (a.rfind("--", 0) == 0) {
      std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        inlineValue = a.substr(eq + 1);
        a = a.substr(0, eq);
        hasInline = true;
      }
    }
    // An inline value wins; otherwise the next argument is consumed and i advances past it so it
    // is not parsed as an option. An empty value, whether "--dir=" or nothing left at the end, is
    // reported as missing.
    auto value = [&](std::string* out) {
      if (hasInline) {
        *out = inlineValue;
      } else if (i + 1 < args.size()) {
        *out = args[++i];
      } else {
        out->clear();
      }
      if (out->empty()) {
        *error = msg::MissingValue(a) + msg::SeeHelp();
        return false;
      }
      return true;
    };
    // A flag given "=value" is reported as unknown, quoting the whole argument as typed.
    auto flag = [&]() {
      if (hasInline) {
        *error = msg::UnknownOption(args[i]) + msg::SeeHelp();
        return false;
      }
      return true;
    };

    const Option* found = FindOption(a);
    // The message quotes args[i], the argument as typed, including any "=value".
    if (found == nullptr) {
      *error = msg::UnknownOption(args[i]) + msg::SeeHelp();
      return false;
    }
    if (found->valueName == nullptr) {
      if (!flag())
        return false;
      // Flags are only ever set to true, so repeating one changes nothing.
      if (found->target.flag != nullptr)
        options->*(found->target.flag) = true;
      else
        options->engine.*(found->target.engineFlag) = true;
    } else if (found->IsNumber()) {
      std::string v;
      if (!value(&v))
        return false;
      // The number is written straight into its member; a value out of range is reported with the
      // range as "low-high".
      if (!ParseCount(v, found->low, found->high, &NumberIn(*found, options))) {
        *error = msg::BadOptionValue(a, v, RangeText(*found)) + msg::SeeHelp();
        return false;
      }
    } else if (a == "-d" || a == "--dir") {
      if (!value(&options->dir))
        return false;
      // Set only here, so it tells an explicit --dir apart from the default value of dir.
      options->dirGiven = true;
#ifdef _WIN32
    } else if (a == "--name") {
      if (!value(&options->name))
        return false;
      if (!IsServiceName(options->name)) {
        *error = msg::BadServiceName(options->name) + msg::SeeHelp();
        return false;
      }
#endif
    } else if (a == "--bind") {
      std::string v;
      if (!value(&v))
        return false;
      if (!ValidBindAddress(v)) {
        *error = msg::BadOptionValue(a, v, "IPv4 或 IPv6 地址") + msg::SeeHelp();
        return false;
      }
      // Repeated text and number options overwrite one another: the last one on the line counts.
      options->engine.bindAddress = v;
    } else if (a == "--status") {
      std::string v;
      if (!value(&v))
        return false;
      // An empty result means the text was not a valid [address:]port and is refused.
      options->status = ParseStatusAddress(v);
      if (!options->status) {
        *error = msg::BadOptionValue(a, v, "[地址:]端口") + msg::SeeHelp();
        return false;
      }
    }
  }
#ifdef _WIN32
  // The bools add as 0 or 1, so any two or all three of these modes together are refused.
  if (options->install + options->uninstall + options->service > 1) {
    *error = msg::ConflictingModes() + msg::SeeHelp();
    return false;
  }
#endif
  // Derived after the loop, so --quiet anywhere on the line turns connection events off.
  options->engine.connectionEvents = !options->quiet;
  return true;
}

std::string CommandLineHelp() {
  // A default-constructed ServeOptions supplies the numbers shown for "{default}".
  ServeOptions defaults;
  std::string rows;
  for (const Option& o : kOptions) {
    // Rows without a short name get six spaces, the width of "  -d, ", so their long names line up
    // with the others.
    std::string head = o.shortName != nullptr ? std::string("  ") + o.shortName + ", " : "      ";
    head += o.name;
    if (o.valueName != nullptr)
      head += std::string(" ") + o.valueName;
    std::string help = o.help;
    if (o.IsNumber()) {
      ReplaceAll(&help, "{default}", std::to_string(NumberIn(o, &defaults)));
      ReplaceAll(&help, "{max}", std::to_string(o.high));
    }
    // Each further line of a help text is indented to the help column.
    ReplaceAll(&help, "\n", "\n" + std::string(kHelpColumn, ' '));
    std::size_t width = DisplayWidth(head);
    // A head up to 26 columns wide is padded out to column 28; a wider one gets two spaces. "
    // --connect-timeout 秒" is 26 columns and gets 2, reaching 28; "      --udp-idle-timeout 秒" is
    // 27, so its text starts at column 29.
    rows +=
        head + std::string(width + 2 > kHelpColumn ? 2 : kHelpColumn - width, ' ') + help + "\n";
  }
  return msg::HelpText(rows);
}

}  // namespace vx
