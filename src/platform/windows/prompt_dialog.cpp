#include "platform/windows/prompt_dialog.h"

#include <cstdint>
#include <vector>

#include "lib/page_rules.h"
#include "platform/windows/text.h"

namespace tevara::platform::windows {
namespace {

// An in-memory dialog template (DLGTEMPLATE and its items), built word by
// word as the resource compiler would.
class Template {
 public:
  void dialog(DWORD style, DWORD ex_style, WORD items, short cx, short cy, std::wstring_view title,
              WORD points, std::wstring_view font) {
    dword(style);
    dword(ex_style);
    word(items);
    word(0);  // x
    word(0);  // y
    word(static_cast<WORD>(cx));
    word(static_cast<WORD>(cy));
    word(0);  // no menu
    word(0);  // the standard dialog class
    text(title);
    word(points);
    text(font);
  }
  // A control of a predefined class (0x0080 button, 0x0081 edit, 0x0082 static).
  void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD class_atom,
            std::wstring_view title) {
    while (words_.size() % 2 != 0) word(0);  // DWORD alignment
    dword(style | WS_CHILD | WS_VISIBLE);
    dword(0);
    word(static_cast<WORD>(x));
    word(static_cast<WORD>(y));
    word(static_cast<WORD>(cx));
    word(static_cast<WORD>(cy));
    word(id);
    word(0xFFFF);
    word(class_atom);
    text(title);
    word(0);  // no creation data
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void word(WORD value) { words_.push_back(value); }
  void dword(DWORD value) {
    word(LOWORD(value));
    word(HIWORD(value));
  }
  void text(std::wstring_view value) {
    for (wchar_t c : value) word(static_cast<WORD>(c));
    word(0);
  }
  std::vector<WORD> words_;
};

struct PromptState {
  std::wstring message;
  std::wstring text;
  bool accepted = false;
  HFONT font = nullptr;  // the system's message font, which has the Arabic script
};

BOOL CALLBACK set_font(HWND child, LPARAM font) {
  SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
  return TRUE;
}

INT_PTR CALLBACK prompt_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<PromptState*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      NONCLIENTMETRICSW metrics{};
      metrics.cbSize = sizeof metrics;
      if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        state->font = CreateFontIndirectW(&metrics.lfMessageFont);
        if (state->font) EnumChildWindows(dialog, &set_font, reinterpret_cast<LPARAM>(state->font));
      }
      SetDlgItemTextW(dialog, kPromptFieldId, state->text.c_str());
      HWND field = GetDlgItem(dialog, kPromptFieldId);
      SendMessageW(field, EM_SETSEL, 0, -1);
      SetFocus(field);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (!state) break;
      if (LOWORD(wparam) == IDOK) {
        HWND field = GetDlgItem(dialog, kPromptFieldId);
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
        state->text = std::move(text);
        state->accepted = true;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      if (state && state->font) DeleteObject(state->font);
      if (state) state->font = nullptr;
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

std::optional<std::string> prompt_box(HWND owner, std::string_view message,
                                      std::string_view default_text) {
  PromptState state{.message = wide(message), .text = wide(default_text), .accepted = false};
  Template layout;
  // Dialog units; the layout is mirrored (WS_EX_LAYOUTRTL): x runs from the right.
  layout.dialog(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                WS_EX_LAYOUTRTL, 4, 240, 88, wide(page_words::kCaption), 9, L"MS Shell Dlg");
  layout.item(SS_LEFT, 7, 7, 226, 32, 0xFFFF, 0x0082, state.message);
  layout.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 44, 226, 14,
              static_cast<WORD>(kPromptFieldId), 0x0081, L"");
  layout.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 7, 66, 60, 14, IDOK, 0x0080, wide(page_words::kOk));
  layout.item(BS_PUSHBUTTON | WS_TABSTOP, 73, 66, 60, 14, IDCANCEL, 0x0080,
              wide(page_words::kCancel));
  const INT_PTR shown = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), layout.get(), owner,
                                                &prompt_proc, reinterpret_cast<LPARAM>(&state));
  if (shown != IDOK || !state.accepted) return std::nullopt;
  return narrow(state.text);
}

}  // namespace tevara::platform::windows
