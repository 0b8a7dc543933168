#include "app/printing/printer_uri.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/app/printing/qt_text.h"
#include "tests/support/raised_message.h"

namespace app {

// Lets a failing comparison show every field.
void PrintTo(const TPrinterUri& uri, std::ostream* out) {
    *out << "{kind " << int(uri.Kind) << ", host '" << uri.Host.toStdString() << "', port "
         << uri.Port << ", path '" << uri.Path.toStdString() << "', baud " << uri.Baud << ", width "
         << uri.Width << ", cut " << int(uri.Cut) << ", feed " << uri.Feed << ", status "
         << uri.Status << ", backup " << uri.Backup << " after " << uri.BackupAfter << ", drawer "
         << uri.Drawer << " pay";
    for (int type : uri.DrawerPay) {
        *out << " " << type;
    }
    *out << ", beep " << int(uri.Beep) << "}";
}

}  // namespace app

namespace {

using app::EPrinterUri;
using app::ParsePrinterUri;
using app::TCut;
using app::TPrinterUri;
using test_support::RaisedMessage;
using TKind = TPrinterUri::TKind;

TPrinterUri Network(const char* text, const char* host, int port) {
    TPrinterUri uri;
    uri.Kind = TKind::EscPosNetwork;
    uri.Text = text;
    uri.Host = host;
    uri.Port = port;
    return uri;
}

TPrinterUri WithPath(TKind kind, const char* text, const char* path) {
    TPrinterUri uri;
    uri.Kind = kind;
    uri.Text = text;
    uri.Path = path;
    return uri;
}

TEST(PrinterUri, NamesThePrinterAndHowToPrint) {
    const char* const tuned = "escpos://kitchen-1.local:9101?width=384&cut=full&feed=0&status=off";
    TPrinterUri narrow = Network(tuned, "kitchen-1.local", 9101);
    narrow.Width = 384;
    narrow.Cut = TCut::Full;
    narrow.Feed = 0;
    narrow.Status = false;

    const char* const serial = "escpos:/dev/ttyUSB0?baud=115200&width=512&cut=none&feed=255";
    TPrinterUri line = WithPath(TKind::EscPosDevice, serial, "/dev/ttyUSB0");
    line.Baud = 115200;
    line.Width = 512;
    line.Cut = TCut::None;
    line.Feed = 255;

    const char* const partial = "escpos://10.0.0.7?cut=partial&status=on&width=1024";
    TPrinterUri wide = Network(partial, "10.0.0.7", 9100);
    wide.Width = 1024;

    const char* const standIn = "escpos://10.0.0.6?backup=3&backup-after=90";
    TPrinterUri bar = Network(standIn, "10.0.0.6", 9100);
    bar.Backup = 3;
    bar.BackupAfter = 90;

    const char* const counter = "escpos://10.0.0.5?drawer=5&drawer-pay=1,17,0";
    TPrinterUri cash = Network(counter, "10.0.0.5", 9100);
    cash.Drawer = 5;
    cash.DrawerPay = {1, 17, 0};

    const char* const kitchen = "escpos:/dev/usb/lp1?beep=esc-b&drawer=2";
    TPrinterUri loud = WithPath(TKind::EscPosDevice, kitchen, "/dev/usb/lp1");
    loud.Beep = app::TBeep::EscB;
    loud.Drawer = 2;

    const char* const barBuzzer = "escpos://bar?beep=epson";
    TPrinterUri buzzer = Network(barBuzzer, "bar", 9100);
    buzzer.Beep = app::TBeep::Epson;

    const char* const queue = "cups:Bar?backup=0";
    TPrinterUri barQueue = WithPath(TKind::Cups, queue, "Bar");
    barQueue.Backup = 0;

    const struct {
        QString Text;
        TPrinterUri Expected;
    } cases[] = {
        {"escpos://10.0.0.5", Network("escpos://10.0.0.5", "10.0.0.5", 9100)},
        {"ESCPOS://10.0.0.5/", Network("ESCPOS://10.0.0.5/", "10.0.0.5", 9100)},
        {"escpos://printer:1", Network("escpos://printer:1", "printer", 1)},
        {"escpos://[fe80::1]:65535", Network("escpos://[fe80::1]:65535", "fe80::1", 65535)},
        {"escpos://[::1]", Network("escpos://[::1]", "::1", 9100)},
        {tuned, narrow},
        {partial, wide},
        {"escpos:/dev/usb/lp0",
         WithPath(TKind::EscPosDevice, "escpos:/dev/usb/lp0", "/dev/usb/lp0")},
        {serial, line},
        {"cups:Kitchen_80mm", WithPath(TKind::Cups, "cups:Kitchen_80mm", "Kitchen_80mm")},
        {standIn, bar},
        {counter, cash},
        {kitchen, loud},
        {barBuzzer, buzzer},
        {queue, barQueue},
        {"virtual:/tmp/printers",
         WithPath(TKind::Virtual, "virtual:/tmp/printers", "/tmp/printers")},
        {"virtual:printers", WithPath(TKind::Virtual, "virtual:printers", "printers")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParsePrinterUri(c.Text), c.Expected) << c.Text.toStdString();
    }
}

TEST(PrinterUri, SaysWhatIsWrongWithABadOne) {
    const struct {
        const char* Text;
        const char* Reason;
    } cases[] = {
        {"", "no scheme (escpos:, cups: or virtual:)"},
        {"kitchen", "no scheme (escpos:, cups: or virtual:)"},
        {"10.0.0.5:9100", "unknown scheme '10.0.0.5'"},
        {"socket://10.0.0.5", "unknown scheme 'socket'"},
        {"escpos://", "empty host"},
        {"escpos://:9100", "empty host"},
        {"escpos://[]:9100", "empty host"},
        {"escpos://bad host", "bad host 'bad host'"},
        {"escpos://user@printer", "bad host 'user@printer'"},
        {"escpos://printer:", "bad port ''"},
        {"escpos://printer:0", "bad port '0'"},
        {"escpos://printer:65536", "bad port '65536'"},
        {"escpos://printer:+91", "bad port '+91'"},
        {"escpos://printer:91x", "bad port '91x'"},
        {"escpos://printer:99999999999", "bad port '99999999999'"},
        {"escpos://fe80::1", "an IPv6 address goes in brackets"},
        {"escpos://[fe80::1", "unclosed '[' in the host"},
        {"escpos://[fe80::1]9100", "unexpected '9100' after the host"},
        {"escpos://[printer]", "bad IPv6 address 'printer'"},
        {"escpos://printer/queue", "a network printer takes no path"},
        {"escpos:", "empty device path"},
        {"escpos:?width=384", "empty device path"},
        {"escpos:dev/usb/lp0", "the device path must be absolute"},
        {"escpos://printer?", "empty parameter"},
        {"escpos://printer?width=384&", "empty parameter"},
        {"escpos://printer?width", "parameter 'width' has no value"},
        {"escpos://printer?width=", "parameter 'width' has no value"},
        {"escpos://printer?width=384&width=512", "parameter 'width' given twice"},
        {"escpos://printer?speed=9600", "unknown parameter 'speed'"},
        {"escpos://printer?Width=384", "unknown parameter 'Width'"},
        {"escpos://printer?width=500", "bad width '500': a multiple of 8 from 64 to 1024"},
        {"escpos://printer?width=56", "bad width '56': a multiple of 8 from 64 to 1024"},
        {"escpos://printer?width=1032", "bad width '1032': a multiple of 8 from 64 to 1024"},
        {"escpos://printer?width=-64", "bad width '-64': a multiple of 8 from 64 to 1024"},
        {"escpos://printer?cut=half", "bad cut 'half': partial, full or none"},
        {"escpos://printer?feed=256", "bad feed '256': 0 to 255"},
        {"escpos://printer?feed=three", "bad feed 'three': 0 to 255"},
        {"escpos://printer?status=yes", "bad status 'yes': on or off"},
        {"escpos://printer?baud=9600", "baud applies to device printers only"},
        {"escpos:/dev/ttyS0?baud=1000",
         "bad baud '1000': one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400"},
        {"escpos://printer?backup=first", "bad backup 'first': the index of another printer"},
        {"escpos://printer?backup=-1", "bad backup '-1': the index of another printer"},
        {"escpos://printer?backup=1&backup-after=0", "bad backup-after '0': 1 to 86400 seconds"},
        {"escpos://printer?backup=1&backup-after=86401",
         "bad backup-after '86401': 1 to 86400 seconds"},
        {"escpos://printer?backup-after=60", "backup-after needs backup"},
        {"escpos://printer?drawer=1", "bad drawer '1': 2 or 5, the pin of the drawer connector"},
        {"escpos://printer?drawer=02", "bad drawer '02': 2 or 5, the pin of the drawer connector"},
        {"escpos://printer?drawer=2&drawer-pay=1,,2",
         "bad drawer-pay '1,,2': type_pay ids joined with ','"},
        {"escpos://printer?drawer=2&drawer-pay=cash",
         "bad drawer-pay 'cash': type_pay ids joined with ','"},
        {"escpos://printer?drawer=2&drawer-pay=1;2",
         "bad drawer-pay '1;2': type_pay ids joined with ','"},
        {"escpos://printer?drawer-pay=1", "drawer-pay needs drawer"},
        {"escpos://printer?beep=bel", "bad beep 'bel': esc-b or epson"},
        {"cups:kitchen?beep=esc-b", "a queue takes no parameter 'beep'"},
        {"cups:kassa?drawer=2", "a queue takes no parameter 'drawer'"},
        {"cups:", "empty queue"},
        {"cups:?backup=1", "empty queue"},
        {"cups:kitchen?width=384", "a queue takes no parameter 'width'"},
        {"cups:kitchen bar", "bad queue name 'kitchen bar'"},
        {"cups:kitchen/bar", "bad queue name 'kitchen/bar'"},
        {"virtual:", "empty directory"},
        {"cups:bar?backup=1&backup=2", "parameter 'backup' given twice"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RaisedMessage<EPrinterUri>([&] { ParsePrinterUri(c.Text); }),
                  std::string("invalid printer URI '") + c.Text + "': " + c.Reason);
    }
}

}  // namespace
