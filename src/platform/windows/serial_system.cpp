// The serial link's Windows part: \\.\COMn names, PurgeComm, the DCB read
// back, and the ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "lib/utf16.h"
#include "platform/device_link.h"
#include "platform/serial_system.h"

namespace tevara::platform {

namespace serial_system {

namespace {

bool is_win32(const boost::system::error_code& error, std::initializer_list<DWORD> values) {
  if (error.category() != boost::system::system_category()) return false;
  return std::find(values.begin(), values.end(), static_cast<DWORD>(error.value())) != values.end();
}

std::string narrow(const wchar_t* text, std::size_t length) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

}  // namespace

std::string device_name(const std::string& port) {
  if (port.starts_with("\\\\.\\")) return port;
  return "\\\\.\\" + port;
}

Status claim(Handle) {
  return {};
}  // CreateFile opened it without sharing

void purge(Handle handle) {
  // Received bytes only: what an earlier link wrote is still to be sent.
  ::PurgeComm(handle, PURGE_RXCLEAR);
}

Status check_line(Handle handle, const SerialAddress& asked) {
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!::GetCommState(handle, &dcb))
    return fail(
        Code::device_unavailable,
        "line settings unreadable: " + boost::system::error_code(static_cast<int>(::GetLastError()),
                                                                 boost::system::system_category())
                                           .message());
  // Mark and space parity, which no scale of ours speaks, read as "none"
  // and never match: a port left so counts as not set.
  const bool parity_known =
      dcb.Parity == EVENPARITY || dcb.Parity == ODDPARITY || dcb.Parity == NOPARITY;
  const Parity parity = dcb.Parity == EVENPARITY  ? Parity::even
                        : dcb.Parity == ODDPARITY ? Parity::odd
                                                  : Parity::none;
  const unsigned stop_bits = dcb.StopBits == TWOSTOPBITS ? 2 : dcb.StopBits == ONESTOPBIT ? 1 : 0;
  if (dcb.BaudRate == asked.baud && dcb.ByteSize == asked.data_bits && parity_known &&
      parity == asked.parity && stop_bits == asked.stop_bits)
    return {};
  return fail(Code::device_unavailable,
              "line settings not applied (asked " +
                  line_text(asked.baud, asked.data_bits, asked.parity, asked.stop_bits) +
                  ", port has " + line_text(dcb.BaudRate, dcb.ByteSize, parity, stop_bits) + ")");
}

std::string open_failure(const boost::system::error_code& error) {
  if (is_win32(error, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_UNIT,
                       ERROR_DEV_NOT_EXIST, ERROR_INVALID_NAME}))
    return "no such port";
  if (is_win32(error, {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_BUSY}))
    return "port busy";
  // A name that opens but takes no serial call: under Wine a COM port
  // whose device has gone (its mapping stays and opens), on Windows a
  // device of another kind.
  if (is_win32(error, {ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED})) return "no such port";
  return error.message();
}

std::string io_failure(const boost::system::error_code& error) {
  if (error == boost::asio::error::eof ||
      is_win32(error, {ERROR_DEVICE_REMOVED, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE,
                       ERROR_ACCESS_DENIED, ERROR_DEVICE_NOT_CONNECTED, ERROR_OPERATION_ABORTED,
                       ERROR_INVALID_HANDLE, ERROR_NOT_READY, ERROR_HANDLE_EOF, ERROR_BROKEN_PIPE}))
    return "unplugged";
  return error.message();
}

}  // namespace serial_system

std::vector<SerialPortInfo> list_serial_ports() {
  std::vector<SerialPortInfo> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = 256;
    wchar_t data[256];
    DWORD data_size = sizeof(data);
    DWORD type = 0;
    const LSTATUS status = ::RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                                           reinterpret_cast<BYTE*>(data), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    std::size_t length = data_size / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0') --length;
    SerialPortInfo info;
    info.port = serial_system::narrow(data, length);
    info.description = serial_system::narrow(name, name_length);
    if (!info.port.empty()) ports.push_back(std::move(info));
  }
  ::RegCloseKey(key);
  // COM2 before COM10.
  auto number = [](const std::string& port) {
    return port.starts_with("COM") ? std::atoi(port.c_str() + 3) : 0;
  };
  std::sort(ports.begin(), ports.end(), [&](const SerialPortInfo& a, const SerialPortInfo& b) {
    return number(a.port) != number(b.port) ? number(a.port) < number(b.port) : a.port < b.port;
  });
  return ports;
}

}  // namespace tevara::platform
