#include <filesystem>
#include <regex>
#include <set>

#include <ecu/quil/environment_daemon.h>
#include <ecu/tamu/date_time.h>

#include "common/broker_options.h"
#include "common/escaping.h"
#include "common/hexadecimal.h"
#include "common/input_file.h"
#include "common/times.h"
#include "common/variable_catalogue.h"
#include "quilctl/base/failure.h"
#include "quilctl/base/value_input.h"
#include "quilctl/fleet/fleet_source.h"
#include "quilctl/model/line_format.h"
#include "quilctl/screen/display_width.h"
#include "quilctl/screen/live_table.h"
#include "quilctl/screen/text_table.h"
#include "quilctl/talk/client_configuration.h"
#include "quilctl/talk/unit_source.h"
#include "support/fake_client.h"
#include "support/rt_messages.h"
#include "support/temp_dir.h"
#include "support/testing.h"

namespace {

using namespace ecu::ctl;
using namespace ecu::tools;

TEST(QuilctlText, BytesAreShownUnambiguouslyAndReadBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"grüße 車 🚚", "grüße 車 🚚"},
      {R"(a\x41)", R"(a\\x41)"},
      {"\n\x7f\0"s, R"(\x0a\x7f\x00)"},
      {"\xc2\x9b", R"(\xc2\x9b)"},  // a control character of two bytes
      // A line's end, changes of direction.
      {"\u2028\u202ea\u2069\u200f",  // NOLINT(misc-misleading-bidirectional): to be escaped
       R"(\xe2\x80\xa8\xe2\x80\xaea\xe2\x81\xa9\xe2\x80\x8f)"},
      {"ab\xe8\xbb", R"(ab\xe8\xbb)"},  // cut off
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(printable(bytes), shown);
    EXPECT_EQ(from_printable(shown), bytes) << shown;
  }
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    all += static_cast<char>(byte);
  }
  EXPECT_EQ(from_printable(printable(all)), all);
  EXPECT_EQ(from_hex(to_hex(all)), all);
  for (const std::string wrong : {R"(\)", R"(\x)", R"(\x1)", R"(\xzz)", R"(\n)"}) {
    EXPECT_EQ(from_printable(wrong), std::nullopt) << wrong;
  }
}

TEST(QuilctlText, IdentifiersAndValuesAreParsedStrictly) {
  EXPECT_THAT((std::vector{parse_id("17"), parse_id("0xA009"), parse_id("4294967295")}),
              ElementsAre(17u, 0xa009u, 0xffffffffu));
  for (const std::string wrong :
       {"", "0x", "-1", "+1", "a009", "4294967296", "0x100000000", "1 ", " 1", "12abc"}) {
    EXPECT_EQ(parse_id(wrong), std::nullopt) << wrong;
  }
  const tests::TempDir dir;
  const std::string file = dir.write("value", "from\nfile\0"s);
  EXPECT_EQ(value_of_argument("a=b"), "a=b");
  EXPECT_EQ(value_of_argument("hex:0a 0B"), "\x0a\x0b");
  EXPECT_EQ(value_of_argument("hex:"), "");
  EXPECT_EQ(value_of_argument("@" + file), "from\nfile\0"s);
  for (const std::string& wrong : {"hex:0"s, "hex:0g"s, "@" + dir.path("absent"), "@"s, "@" + dir.path("")}) {
    EXPECT_ANY_THROW((void)value_of_argument(wrong)) << wrong;
  }
}

TEST(QuilctlText, TextsAreCutToTheWidthOfTheTerminal) {
  ::setenv("LC_ALL", "C", 1);
  use_terminal_encoding();
  EXPECT_EQ(for_terminal("grüße 車"), "gr??e ??");
  EXPECT_EQ(cut_to_width("車車車", 4), "車~");
  ::setenv("LC_ALL", "C.UTF-8", 1);
  use_terminal_encoding();
  EXPECT_EQ(for_terminal("grüße 車"), "grüße 車");
  EXPECT_THAT((std::vector{display_width("grüße"), display_width("車a")}), ElementsAre(5u, 3u));
  EXPECT_THAT((std::vector{cut_to_width("abcdef", 6), cut_to_width("abcdef", 4), cut_to_width("車車車", 4),
                           cut_to_width("abc", 0)}),
              ElementsAre("abcdef", "abc…", "車…", ""));
  TextTable table({"NAME", "VALUE"});
  table.add({"a", "some long value"});
  table.add({"längst", ""});
  EXPECT_THAT(table.lines(1000), ElementsAre("NAME    VALUE", "a       some long value", "längst  "));
  EXPECT_THAT(table.lines(15), ElementsAre("NAME    VALUE", "a       some l…", "längst  "));
  table.add({std::string(60'000, 'x'), "y"});
  EXPECT_THAT(table.lines(OutputStyle().width),
              ElementsAre("NAME" + std::string(126, ' ') + "VALUE", testing::_, testing::_,
                          std::string(60'000, 'x') + "  y"));
  TextTable with_more({"NAME", "VALUE", "AGE", "SOURCE"}, 2);
  with_more.add({"version", "24.1.3-release", "3 s", "rt/system/version"});
  EXPECT_THAT(with_more.lines(42), Contains("version  24.1.3-release  3 s  rt/system/v…"));
  EXPECT_THAT(with_more.lines(40), Contains("version  24.1.3-release  3 s"));
  EXPECT_THAT(with_more.lines(20), Contains("version  24.1.3-rel…"));
  for (std::size_t width = 0; width < 30; ++width) {
    for (const TextTable& each : {table, with_more}) {
      for (const std::string& line : each.lines(width)) {
        EXPECT_LE(display_width(line), width);
      }
    }
  }
}

TEST(QuilctlText, AgesUseTheLargestUnitThatFits) {
  EXPECT_THAT((std::vector{age_text(0s), age_text(59'999ms), age_text(60s), age_text(59min), age_text(47h)}),
              ElementsAre("0 s", "59 s", "1 min", "59 min", "1 d"));
}

TEST(QuilctlText, AFormatHasFieldsAndEscapes) {
  UnitClock clock;
  clock.use_local_clock();
  const Variable variable{.value = "it's\n", .timestamp = ecu::tamu::DateTime::time_since_boot_ns()};
  const VariableRow row{"vin", &variable, nullptr};
  EXPECT_EQ(formatted(R"({name}\t{value}\\{age}\n{topic})", row, clock, false),
            "vin\tit's\\x0a\\0 s\nsystem/var/vin");
  EXPECT_EQ(formatted("{value}", row, clock, true), "it's\n");
  EXPECT_THAT(formatted("{time}", row, clock, false), testing::MatchesRegex("20[-0-9]+ [0-9:.]+"));
  EXPECT_EQ(formatted("{value}{age}{time}", {"vin"}, clock, false), "--");
  EXPECT_EQ(shell_assignment(row), R"(vin='it'\''s\x0a')");
  EXPECT_EQ(shell_assignment({"vin"}), "unset vin");
  for (const std::string wrong : {"{nam}", "{name", R"(\x)", "\\"}) {
    EXPECT_THAT(fault_of_format(wrong), testing::StartsWith("unknown ")) << wrong;
  }
}

TEST(BrokerOptions, AnAddressHasManyForms) {
  for (const auto& [text, host, port, is_tls] :
       std::vector<std::tuple<std::string, std::string, std::string, bool>>{
           {"unit7", "unit7", "", false},
           {"unit7:1884", "unit7", "1884", false},
           {"fe80::1", "fe80::1", "", false},
           {"[fe80::1]", "fe80::1", "", false},
           {"[fe80::1]:1884", "fe80::1", "1884", false},
           {"mqtt://unit7/", "unit7", "", false},
           {"mqtts://unit7:8884", "unit7", "8884", true},
           {"/run/a.sock", "/run/a.sock", "", false},
           {"unix:/run/a.sock", "/run/a.sock", "", false},
           {"unix:///run/a.sock", "/run/a.sock", "", false}}) {
    const BrokerAddress address = parse_broker_address(text);
    EXPECT_EQ(std::tie(address.host, address.port, address.is_tls), std::tie(host, port, is_tls)) << text;
  }
  for (const auto& [reason, addresses] : std::map<std::string, std::vector<std::string>>{
           {": use HOST, ",
            {"unit7:", "unit7:0", "unit7:65536", "unit7:1x", "[fe80::1", "[fe80::1]1884", ":1884",
             "http://unit7", "mqtt://"}},
           {": the path of a socket begins with '/'", {"unix:relative", "run/a.sock", "./a.sock"}},
           {"invalid address: it has a login; use --user", {"mqtt://u:p@unit7:1883", "u:p@unit7"}}}) {
    for (const std::string& wrong : addresses) {
      EXPECT_THAT(([&wrong] { (void)parse_broker_address(wrong); }),
                  testing::ThrowsMessage<BrokerOptionsError>(HasSubstr(reason)))
          << wrong;
    }
  }
}

TEST(BrokerOptions, OptionsOverrideTheConfigurationOfTheUnit) {
  const tests::TempDir dir;
  const std::string pem = dir.write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  ecu::ctl::BrokerOptions options;
  const auto configured = [&options] {
    const auto config = client_configuration(options);
    return config->effective("username") + '@' + broker_address(*config) + " from " +
           address_origin(options, *config);
  };
  EXPECT_EQ(configured(), "@localhost:1883 from default");
  EXPECT_EQ(unread_file_hint(options), "");
  options.unit_config_file = dir.path("loop");
  EXPECT_EQ(unread_file_hint(options), "") << "there is none";
  std::filesystem::create_symlink(options.unit_config_file, options.unit_config_file);
  EXPECT_THAT(unread_file_hint(options), testing::StartsWith("; " + options.unit_config_file + ": "));
  options.unit_config_file = dir.write("unit.conf", "host = unit\nport = 1\nusername = quil\npassword = x\n");
  EXPECT_EQ(configured(), "quil@unit:1 from " + options.unit_config_file);
  options.ca_file = pem;
  EXPECT_EQ(configured(), "quil@unit:1 from " + options.unit_config_file);
  options.user = "me";
  EXPECT_EQ(client_configuration(options)->effective("password"), "") << "that of the other user";
  options.host = "other";
  EXPECT_EQ(configured(), "me@other:8883 from --host");
  options.host_is_inherited = true;
  options.port = "2";
  EXPECT_EQ(configured(), "me@other:2 from QUILCTL_HOST");
  options.host = "[::1]:3";
  EXPECT_EQ(configured(), "me@[::1]:3 from QUILCTL_HOST");
  options.certificate_file = pem;
  for (const std::string key : {"text", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n",
                                "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"}) {
    options.key_file = dir.write("key.pem", key);
    EXPECT_THROW((void)configured(), InputError) << key;
  }
}

TEST(QuilctlTable, FollowsTheBusAndTheKeyboard) {
  UnitSource source({"has*", "hw*"});
  LiveTable table("broker:1", source);
  const auto shown = [&table](std::size_t width = 60, std::size_t height = 9) {
    std::string text;
    for (const ScreenLine& line : table.draw(width, height)) {
      text += line.text + '\n';
    }
    return text;
  };
  const auto press = [&table](const std::string& letters) {
    for (const char letter : letters) {
      EXPECT_TRUE(table.handle(KeyPress{Key::letter, letter}));
    }
  };
  EXPECT_THAT(shown(), testing::StartsWith("NO CONNECTION  daemon unknown  0 of 31 values  broker:1\n"));
  table.handle(Event{Event::Kind::up, {}, {}, {}});
  table.handle(Event{Event::Kind::settled, {}, {}, {}});
  table.handle(Event{Event::Kind::message, "system/var/haseth2", tests::variable_message("true"), {}});
  EXPECT_THAT(shown(), HasSubstr("q quit  / filter  s sort: none  1-5/16\n"));
  EXPECT_TRUE(table.handle(KeyPress{Key::page_down}));
  EXPECT_TRUE(table.handle(KeyPress{Key::up}));
  EXPECT_THAT(shown(), testing::AllOf(HasSubstr("5-9/16"), HasSubstr("\n* haseth2 ")));
  EXPECT_TRUE(table.handle(KeyPress{Key::end}));
  EXPECT_THAT(shown(), HasSubstr("12-16/16"));
  press("/h");
  EXPECT_TRUE(table.handle(KeyPress{Key::enter}));
  EXPECT_THAT(shown(), HasSubstr("1-5/16")) << "from the top";
  press("/");
  EXPECT_TRUE(table.handle(KeyPress{Key::escape}));
  press("sss");
  EXPECT_TRUE(table.handle(KeyPress{Key::home}));
  EXPECT_THAT(shown(), testing::ContainsRegex("SOURCE *\n\\* haseth2 .*\n  haswifibt")) << "by last change";
  press("/qetü");
  EXPECT_TRUE(table.handle(KeyPress{Key::backspace}));
  press("hx");
  EXPECT_THAT(shown(), HasSubstr("\n/qethx_"));
  EXPECT_TRUE(table.handle(KeyPress{Key::escape}));
  press("/eth2");
  EXPECT_TRUE(table.handle(KeyPress{Key::enter}));
  EXPECT_THAT(shown(), testing::AllOf(HasSubstr("/ eth2  s sort: change  1-1/1"),
                                      testing::Not(HasSubstr("hwversion"))));
  EXPECT_FALSE(table.handle(KeyPress{Key::letter, 'q'}));
  for (std::size_t size = 0; size < 80; ++size) {
    const auto lines = table.draw(size, size);
    EXPECT_LE(lines.size(), size);
    for (const ScreenLine& line : lines) {
      EXPECT_LE(display_width(line.text), std::max<std::size_t>(size, 2));
    }
  }
}

TEST(QuilctlTable, WhatIsGoneAfterAnOutageIsShownAsCleared) {
  Options options;
  options.fleet = "";
  FleetSource source(options);
  LiveTable table("broker:1", source);
  const auto connect = [&](const std::vector<std::string>& units) {
    table.handle(Event{Event::Kind::up, {}, {}, {}});
    for (const std::string& unit : units) {
      EXPECT_FALSE(source.next_missed()) << "before everything has arrived";
      table.handle(
          Event{Event::Kind::message, "fleet/" + unit + "/presence", tests::raw_message("online"), {}});
      table.handle(Event{
          Event::Kind::message,
          "fleet/" + unit + "/var/vin",
          tests::raw_message(R"({"value":"A","since":"2261-12-31T23:59:59.000Z","stamp":1,"daemon":null})"),
          {}});
    }
    table.handle(Event{Event::Kind::settled, {}, {}, {}});
    while (const auto missed = source.next_missed()) {
      table.handle(*missed);
    }
    std::string text;
    for (const ScreenLine& line : table.whole(60)) {
      text += line.text + '\n';
    }
    return text;
  };
  EXPECT_THAT(connect({"U1", "U2"}), testing::StartsWith("2 of 2 units online  broker:1\n"));
  EXPECT_THAT(connect({"U2"}), testing::MatchesRegex("1 of 1 units online  broker:1\n"
                                                     "  UNIT .*\n"
                                                     "  U2 +vin +A +0 s +-\n"
                                                     ".*  U1 is retired\n"
                                                     ".*  U1  vin  [(]no value[)]\n"));
}

TEST(QuilctlCatalogue, HoldsWhatTheDaemonPublishes) {
  std::set<std::pair<std::string, std::string>> published, described;
  const auto client = std::make_shared<tests::FakeClient>();
  ecu::quil::EnvironmentDaemon daemon(client, std::make_unique<ecu::tamu::config::Configuration>());
  const auto log = tests::logged_lines([&] {
    daemon.init();
    for (const std::string& topic : std::set(client->subscribed.begin(), client->subscribed.end())) {
      daemon.message(topic, {});
    }
    daemon.initial_publish();
    daemon.stop();
  });
  const std::regex reception("INFO Received data for EcuVar (.*) \\(from (.*)\\)");
  for (const std::string& line : log) {
    if (std::smatch parts; std::regex_match(line, parts, reception)) {
      published.insert({parts[1], parts[2]});
    }
  }
  for (const auto& publication : client->published) {
    published.insert({publication.topic.substr(std::string_view("system/var/").size()), ""});
  }
  for (const VariableInfo& info : variables()) {
    for (const std::string_view topic : info.sources()) {
      described.insert({std::string(info.name), std::string(topic)});
    }
    if (info.sources().empty()) {
      described.insert({std::string(info.name), ""});
    }
  }
  EXPECT_EQ(described, published);
}

}  // namespace
