// The screen of label text: labels pass, commands that change a printer's
// stored settings are refused in every spelling the printer reads.
#include "lib/label_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace tevara {
namespace {

using enum LabelLanguage;

// "ok", "bad_request", or the detail of label_refused up to its colon.
std::string verdict(LabelLanguage language, std::string_view body) {
  const Status s = screen_label(language, body);
  if (s.ok()) return "ok";
  if (s.code() != Code::label_refused) return std::string(word_of(s.code()));
  const std::string& detail = s.error().detail;
  return detail.substr(0, detail.find(": "));
}

TEST(LabelCommands, Languages) {
  for (const LabelLanguage l : {zpl, tspl, epl}) {
    EXPECT_EQ(label_language_named(label_language_word(l)), l);
    EXPECT_FALSE(refused_commands(l).empty());
  }
  EXPECT_FALSE(label_language_named("ZPL"));
  EXPECT_FALSE(label_language_named("escpos"));
  EXPECT_FALSE(label_language_named(""));
}

TEST(LabelCommands, Screen) {
  const struct {
    LabelLanguage language;
    std::string body;
    std::string verdict;
  } cases[] = {
      // ZPL labels.
      {zpl, "^XA^FO50,50^A0N,40,40^FDHello^FS^XZ", "ok"},
      {zpl, "^XA^MD10^PW400^LL300^MNY~SD15^FDPrice ~ 5^FS^XZ", "ok"},
      {zpl, "^XA~DGR:LOGO.GRF,4,1,FFFFFFFF^FO0,0^XGR:LOGO.GRF^FS^IDR:LOGO.GRF^XZ", "ok"},
      {zpl, "^XA^CI28^FO10,10^FD\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7^FS^XZ", "ok"},
      {zpl, "^XA^FO1,1^FD\r\nSet of 4\r\nNet wt 500 g\r\n^FS^XZ", "ok"},
      {zpl, "|JUS^CC|", "ok"},  // a character is a prefix only from its change on
      {zpl, "^XA^FDwow! Update do^FS^XZ", "ok"},
      {zpl, "! U1 getvar \"device.friendly_name\"\r\n", "ok"},
      // ZPL's refused commands, in the spellings the printer reads.
      {zpl, "^XA^JUS^XZ", "^JU at line 1"},
      {zpl, "^xa^jus^xz", "^JU at line 1 (\"^ju\")"},
      {zpl, "^XA\r\n^FO1,1^FDa^FS\r\n^J\r\nUS^XZ", "^JU at line 3"},
      {zpl, "^XA^ J\tUS^XZ", "^JU at line 1"},
      {zpl, "^XA^CC|\r\n|JUS|XZ", "^JU at line 2 (\"|JU\")"},
      {zpl, "^XA^CC|^JUS", "^JU at line 1"},
      {zpl, "~CC!!XA!KPpass!XZ", "^KP at line 1 (\"!KP\")"},
      {zpl, "^CT#^XA#JR", "~JR at line 1 (\"#JR\")"},
      {zpl, "^CC\r\n|\r\n|NDx", "^ND at line 3 (\"|ND\")"},
      {zpl, "^CCA", "^CC at line 1"},
      {zpl, "^CC AJUS", "^CC at line 1"},
      {zpl, "~ct5", "^CC at line 1 (\"~ct\")"},
      {zpl, "^XA^NS,a,10.0.0.5,255.255.255.0^XZ", "^NS at line 1"},
      {zpl, "^XA^WIa,10.0.0.9^XZ", "^WI at line 1"},
      {zpl, "^XA^WR1^XZ", "^WR at line 1"},
      {zpl, "^XA~WR^XZ", "~WR at line 1"},
      {zpl, "^XA^FDtotal ~JR^FS^XZ", "~JR at line 1"},
      {zpl, "^XA^KNShop^XZ", "^KN at line 1"},
      {zpl, "^XA^ST01,15,2026,10,30,00^XZ", "^ST at line 1"},
      {zpl, "~JIE:PROGRAM.BAS", "^JI at line 1 (\"~JI\")"},
      {zpl, "! U1 setvar \"device.friendly_name\" \"Till\"\r\n", "! U1 setvar at line 1"},
      {zpl, "^XA^XZ\r\n! U\r\nsetvar \"ip.dhcp.enable\" \"off\"\r\n",
       "! U1 setvar at line 2 (\"! U\r\nsetvar\")"},
      {zpl, "!U1 DO \"device.reset\" \"\"", "! U1 do at line 1 (\"!U1 DO\")"},
      {zpl, "{}{\"device.friendly_name\":\"Till\"}", "{}{ at line 1"},
      {zpl, "^default\r\n", "^default at line 1"},  // EPL, which the same printer reads
      // TSPL.
      {tspl,
       "SIZE 50 mm, 30 mm\r\nGAP 2 mm, 0\r\nCLS\r\nTEXT 10,10,\"3\",0,1,1,\"SET NET WT 500g\"\r\n"
       "PRINT 1\r\n",
       "ok"},
      {tspl, "SET COUNTER @1 1\r\n", "ok"},
      {tspl, "set counter @1 1\r\n", "ok"},
      {tspl, "TEXT 1,1,\"2\",0,1,1,\"^JUS\"\r\n", "ok"},
      {tspl, "SET CUTTER 1\r\n", "SET at line 1"},
      {tspl, "SIZE 4,2\nSET TEAR ON\n", "SET at line 2"},
      {tspl, "CLS\rSET GAP 0,0\r", "SET at line 2"},
      {tspl, "  s e t  peel on\r\n", "SET at line 1 (\"s e t\")"},
      {tspl, "\xEF\xBB\xBFSET COM1 19,N,8,1\r\n", "SET at line 1"},
      {tspl, "NET IP \"10.0.0.9\",\"255.255.255.0\",\"10.0.0.1\"\r\n", "NET at line 1"},
      {tspl, "WLAN SSID \"shop\"\r\n", "WLAN at line 1"},
      {tspl, "INITIALPRINTER\r\n", "INITIALPRINTER at line 1"},
      {tspl, "year = 26\r\n", "YEAR= at line 1 (\"year =\")"},
      {tspl, "! U1 do \"device.reset\" \"\"\r\n", "! U1 do at line 1"},
      // EPL.
      {epl, "\r\nN\r\nq609\r\nQ203,26\r\nA26,26,0,3,1,1,N,\"Price\"\r\nP1\r\n", "ok"},
      {epl, "A10,10,0,3,1,1,N,\"Y2 TS1\"\r\nYogurt\r\ny96,N,8,1\r\n^DEFAULT\r\n", "ok"},
      {epl, "N\r\n^default\r\n", "^default at line 2"},
      {epl, "^@\r\n", "^@ at line 1"},
      {epl, "Y96,N,8,1\r\n", "Y at line 1"},
      {epl, "  Y 19,N,8,1", "Y at line 1"},
      {epl, "TS01,15,04,12,45,23\r\n", "TS at line 1"},
      {epl, "N\r\n^XA^JUS^XZ\r\n", "^JU at line 2"},  // ZPL, which the same printer reads
      // The first refused command is named.
      {zpl, "^XA^NDa\r\n^JUS", "^ND at line 1"},
      {epl, "! U1 setvar \"a\" \"b\"\r\nY96,N,8,1", "! U1 setvar at line 1"},
      // Not text, or no label at all.
      {zpl, "", "bad_request"},
      {zpl, "^XA\x1B^XZ", "bad_request"},
      {zpl, "\x1EJUS", "bad_request"},
      {tspl, std::string("CLS\0", 4), "bad_request"},
      {epl, "N\x7F", "bad_request"},
      {zpl, "^FD\xC3\x28", "bad_request"},
      {zpl, "^FD\xC0\xAF", "bad_request"},
      {zpl, "^FD\xED\xA0\x80", "bad_request"},
      {zpl, "^FD\xF4\x90\x80\x80", "bad_request"},
      {zpl, "^FD\xE2\x82", "bad_request"},
      {zpl, std::string(kMaxLabelBytes, 'A'), "ok"},
      {zpl, std::string(kMaxLabelBytes + 1, 'A'), "bad_request"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verdict(c.language, c.body), c.verdict)
        << label_language_word(c.language) << ": " << c.body;
}

TEST(LabelCommands, TheDetailSaysWhatTheCommandChanges) {
  const Status s = screen_label(zpl, "^XA\n^JUS^XZ");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.code(), Code::label_refused);
  EXPECT_EQ(s.error().detail,
            "^JU at line 2: saves the settings in force, or brings back the saved or the factory "
            "ones");
  EXPECT_EQ(screen_label(tspl, "\x1B!R").error().detail,
            "the label holds the control character 0x1B at byte 0");
  EXPECT_EQ(screen_label(epl, "N\r\n\xFF").error().detail, "the label is not UTF-8 text at byte 3");
}

// Every row of every table, written as its guide writes it, is refused
// under its own name.
TEST(LabelCommands, EveryRowIsRefused) {
  for (const LabelLanguage l : {zpl, tspl, epl}) {
    for (const RefusedCommand& row : refused_commands(l)) {
      const std::string body = std::string(row.command) + "1,2\r\n";
      EXPECT_EQ(verdict(l, body), std::string(row.command) + " at line 1") << body;
    }
    for (const RefusedCommand& row : refused_set_get_do()) {
      const std::string body = std::string(row.command) + " \"a\"}\r\n";
      EXPECT_EQ(verdict(l, body), std::string(row.command) + " at line 1") << body;
    }
  }
}

}  // namespace
}  // namespace tevara
