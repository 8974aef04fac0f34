; The Tevara Desktop setup program: a per-user install without elevation into
; %LOCALAPPDATA%\Programs\Tevara, Start-menu and desktop shortcuts, and an
; uninstaller registered for the current user.
;
; Switches (the shell passes "/P /UPDATE /R /ARGS ..." when it updates itself):
;   /S       quiet: no window at all
;   /P       passive: progress only, no questions
;   /UPDATE  an update of an existing install: same folder, shortcuts kept
;   /R       start the shell when done
;   /ARGS    everything after it is handed to the shell unchanged
;
; makensis defines (packaging/windows/CMakeLists.txt passes them):
;   VERSION, VERSION_NUMERIC (a.b.c.d), PAYLOAD (the folder to ship: the
;   stripped tevara-desktop.exe, WebView2Loader.dll and, with a fixed runtime,
;   webview2-fixed\), ICON, OUTFILE, FIXED_RUNTIME (1 when webview2-fixed ships),
;   END_PROCESSES (the helper that ends what still runs from the program folder),
;   CHECK_SIGNATURE (the helper that checks a program's Authenticode signer).

Unicode true
; The shell is 64-bit only; so is its setup.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Tevara"
!define PUBLISHER "tevara"
!define IDENTIFIER "app.tevara.desktop"
!define EXE "tevara-desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define WINDOW_CLASS "TevaraWebViewWindow"
; The WebView2 runtime's client id in EdgeUpdate, and Microsoft's bootstrapper.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_BOOTSTRAPPER "MicrosoftEdgeWebview2Setup.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow

VIProductVersion "${VERSION_NUMERIC}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Arabic"

LangString RunningText ${LANG_ARABIC} "تيفارا يعمل الآن. أغلقه ثم اضغط إعادة المحاولة."
LangString NoRuntimeText ${LANG_ARABIC} "لم يُعثر على Microsoft Edge WebView2 Runtime على هذا الجهاز، وتيفارا يحتاجه ليعمل. ثبّته من موقع Microsoft (WebView2 Runtime) أو ضع ${WEBVIEW2_BOOTSTRAPPER} بجانب برنامج التثبيت ثم أعد التثبيت."

Var Passive   ; 1 with /P
Var Update    ; 1 with /UPDATE and an existing install
Var Restart   ; 1 with /R
Var ShellArgs ; the text after /ARGS

; ---- Command line ------------------------------------------------------------

; $0 = the parameters; sets $1 to the position of the "/ARGS" token (-1 when
; absent). A token is delimited by the start, the end or a space.
Function FindArgsToken
  StrLen $2 $0
  StrCpy $1 0
  ${Do}
    ${If} $1 > $2
      StrCpy $1 -1
      Return
    ${EndIf}
    StrCpy $3 $0 5 $1
    ${If} $3 == "/ARGS"
      IntOp $4 $1 - 1
      StrCpy $5 " "
      ${If} $1 > 0
        StrCpy $5 $0 1 $4
      ${EndIf}
      IntOp $4 $1 + 5
      StrCpy $6 $0 1 $4
      ${If} $5 == " "
        ${If} $6 == ""
        ${OrIf} $6 == " "
          Return
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd

; Sets $R0 to 1 when the switch $R1 stands as a token in $R2, else 0.
Function HasSwitch
  StrCpy $R0 0
  StrLen $R3 $R1
  StrLen $R4 $R2
  StrCpy $R5 0
  ${Do}
    ${If} $R5 > $R4
      Return
    ${EndIf}
    StrCpy $R6 $R2 $R3 $R5
    ${If} $R6 == $R1
      IntOp $R7 $R5 - 1
      StrCpy $R8 " "
      ${If} $R5 > 0
        StrCpy $R8 $R2 1 $R7
      ${EndIf}
      IntOp $R7 $R5 + $R3
      StrCpy $R9 $R2 1 $R7
      ${If} $R8 == " "
        ${If} $R9 == ""
        ${OrIf} $R9 == " "
          StrCpy $R0 1
          Return
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $R5 $R5 + 1
  ${Loop}
FunctionEnd

!macro SWITCH name var
  StrCpy $R1 "${name}"
  Call HasSwitch
  StrCpy ${var} $R0
!macroend

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ; Our own switches stand before "/ARGS"; what follows it is the shell's.
  Call FindArgsToken
  StrCpy $ShellArgs ""
  StrCpy $R2 $0
  ${If} $1 >= 0
    StrCpy $R2 $0 $1
    IntOp $2 $1 + 6
    StrCpy $ShellArgs $0 "" $2
  ${EndIf}
  !insertmacro SWITCH "/P" $Passive
  !insertmacro SWITCH "/R" $Restart
  !insertmacro SWITCH "/UPDATE" $Update
  ${If} $Update == 1
    ; Same folder as the installed copy; no install found: a first install.
    ReadRegStr $3 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $3 != ""
    ${AndIf} ${FileExists} "$3\${EXE}"
      StrCpy $INSTDIR $3
    ${Else}
      StrCpy $Update 0
    ${EndIf}
  ${EndIf}
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; ---- A running shell ------------------------------------------------------------

; Waits until the installed shell's executable can be written: an updating
; shell ends by itself at once; another one is asked to close its window, then,
; in a quiet or passive run, ended; with a window, the user is asked.
Function CloseRunningShell
  StrCpy $0 0
  ${DoWhile} $0 < 150
    ClearErrors
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
      Return
    ${EndIf}
    FileOpen $1 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $1
      Return
    ${EndIf}
    ${If} $0 == 20
      FindWindow $2 "${WINDOW_CLASS}"
      ${If} $2 <> 0
        SendMessage $2 ${WM_CLOSE} 0 0 /TIMEOUT=5000
      ${EndIf}
    ${EndIf}
    ${If} $0 == 100
      ${If} ${Silent}
      ${OrIf} $Passive == 1
        nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
        Pop $2
      ${Else}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION|MB_RIGHT|MB_RTLREADING \
          "$(RunningText)" IDRETRY retry
        Abort
        retry:
        StrCpy $0 0
      ${EndIf}
    ${EndIf}
    Sleep 100
    IntOp $0 $0 + 1
  ${Loop}
FunctionEnd

; Nothing may run from the program folder while its files are replaced or
; removed: the shell has closed by now, and its web engine's processes (under
; webview2-fixed) get 10 seconds to follow before they are ended.
!macro END_PROCESSES_UNDER_FOLDER
  InitPluginsDir
  File "/oname=$PLUGINSDIR\end-processes.exe" "${END_PROCESSES}"
  nsExec::ExecToLog '"$PLUGINSDIR\end-processes.exe" "$INSTDIR" 10000'
  Pop $2
  Delete "$PLUGINSDIR\end-processes.exe"
!macroend

; ---- WebView2 runtime -----------------------------------------------------------

; Sets $0 to 1 when a WebView2 runtime is registered for the machine or the user.
Function HasWebView2Runtime
  StrCpy $0 0
  SetRegView 64
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 == ""
    ReadRegStr $1 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $1 == ""
    ReadRegStr $1 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  SetRegView lastused
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

Function EnsureWebView2Runtime
  !if ${FIXED_RUNTIME} == 1
    Return
  !endif
  ${If} ${FileExists} "$INSTDIR\webview2-fixed\EBWebView\x64\EmbeddedBrowserWebView.dll"
    Return
  ${EndIf}
  Call HasWebView2Runtime
  ${If} $0 == 1
    Return
  ${EndIf}
  ${If} ${FileExists} "$EXEDIR\${WEBVIEW2_BOOTSTRAPPER}"
    ; A file of that name beside the setup (in a Downloads folder, say) may be
    ; anyone's: the setup copies it into its own temporary folder and runs the
    ; copy only when its Authenticode signature verifies with Microsoft as the
    ; signer.
    InitPluginsDir
    CopyFiles /SILENT "$EXEDIR\${WEBVIEW2_BOOTSTRAPPER}" "$PLUGINSDIR\${WEBVIEW2_BOOTSTRAPPER}"
    File "/oname=$PLUGINSDIR\check-signature.exe" "${CHECK_SIGNATURE}"
    nsExec::ExecToLog '"$PLUGINSDIR\check-signature.exe" "$PLUGINSDIR\${WEBVIEW2_BOOTSTRAPPER}" "Microsoft Corporation"'
    Pop $2
    Delete "$PLUGINSDIR\check-signature.exe"
    ${If} $2 == 0
      DetailPrint "WebView2 Runtime: $EXEDIR\${WEBVIEW2_BOOTSTRAPPER} /silent /install"
      ExecWait '"$PLUGINSDIR\${WEBVIEW2_BOOTSTRAPPER}" /silent /install' $1
    ${Else}
      DetailPrint "WebView2 Runtime: $EXEDIR\${WEBVIEW2_BOOTSTRAPPER} is not signed by Microsoft, not run"
    ${EndIf}
    Delete "$PLUGINSDIR\${WEBVIEW2_BOOTSTRAPPER}"
    Call HasWebView2Runtime
    ${If} $0 == 1
      Return
    ${EndIf}
  ${EndIf}
  ; The shell still installs; at start it explains a missing runtime itself.
  DetailPrint "WebView2 Runtime missing"
  ${If} ${Silent}
  ${OrIf} $Passive == 1
    ; Quiet runs say it through the exit code and a file beside the program.
    SetErrorLevel 3
    FileOpen $1 "$INSTDIR\webview2-missing.txt" w
    FileWrite $1 "Microsoft Edge WebView2 Runtime is not installed. Install it, or put ${WEBVIEW2_BOOTSTRAPPER} beside the setup program and run the setup again.$\r$\n"
    FileClose $1
  ${Else}
    MessageBox MB_OK|MB_ICONEXCLAMATION|MB_RIGHT|MB_RTLREADING "$(NoRuntimeText)"
  ${EndIf}
FunctionEnd

; ---- Install ---------------------------------------------------------------------

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call CloseRunningShell
  !insertmacro END_PROCESSES_UNDER_FOLDER
  Delete "$INSTDIR\webview2-missing.txt"
  File "${PAYLOAD}\${EXE}"
  File "${PAYLOAD}\WebView2Loader.dll"
  !if ${FIXED_RUNTIME} == 1
    RMDir /r "$INSTDIR\webview2-fixed"
    File /r "${PAYLOAD}\webview2-fixed"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $Update != 1
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call EnsureWebView2Runtime
SectionEnd

; /R: the shell starts again with its own arguments, as the updating shell wrote them.
Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\${EXE}" $ShellArgs'
  ${EndIf}
FunctionEnd

; A failed update still brings the (old) shell back.
Function .onInstFailed
  ${If} $Restart == 1
  ${AndIf} ${FileExists} "$INSTDIR\${EXE}"
    Exec '"$INSTDIR\${EXE}" $ShellArgs'
  ${EndIf}
FunctionEnd

; ---- Uninstall: program files and shortcuts; the user's settings stay -----------

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  FindWindow $0 "${WINDOW_CLASS}"
  ${If} $0 <> 0
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    Sleep 1000
  ${EndIf}
  !insertmacro END_PROCESSES_UNDER_FOLDER
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\webview2-missing.txt"
  RMDir /r "$INSTDIR\webview2-fixed"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
