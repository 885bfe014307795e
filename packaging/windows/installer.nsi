; The Windows installer (NSIS 3, built by `make windows-installer`; cmake/windows-installer.cmake
; writes the settings file named by SETTINGS; cmake/windows-dist.cmake runs makensis
; -INPUTCHARSET UTF8 and defines PROGRAM, WIZARD_BITMAP, OUT_FILE and, to sign, SIGN).
;
; A per-user install that needs no administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\zephal-assistant, with a Start-menu shortcut and an entry under
; "Apps" (HKCU). Run as administrator, it also lets in discovery (inbound UDP 9999) for the
; program in Windows Firewall. The uninstaller removes exactly these; each user's data folder,
; %APPDATA%\<application name>, stays.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID /FINAL lzma

!include /CHARSET=UTF8 "${SETTINGS}"

; Signed as they are written: the uninstaller (before the setup packs it, so the one installed
; carries the signature) and the setup program. The program was signed before it was staged.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1" "${APP_NAME}"'
  !finalize '"${SIGN}" "%1" "${APP_NAME}"'
!endif
!include MUI2.nsh
!include LogicLib.nsh

!define PROGRAM_FILE zephal-assistant.exe
!define UNINSTALLER uninstall.exe
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zephal-assistant"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"
!define NETSH "$SYSDIR\netsh.exe"
; Discovery's port: the clients' announcements arrive there, from the local network only, and
; only while Windows counts the network as private or a domain's (never on a public one).
!define FIREWALL_RULE 'name="${APP_NAME}" dir=in action=allow protocol=UDP localport=9999 remoteip=localsubnet profile=private,domain'

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\zephal-assistant"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" InstallLocation
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion ${VERSION_QUAD}
VIFileVersion ${VERSION_QUAD}
VIAddVersionKey /LANG=0 ProductName "${APP_NAME}"
VIAddVersionKey /LANG=0 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 FileVersion "${VERSION}"
VIAddVersionKey /LANG=0 FileDescription "${APP_NAME} ${VERSION} setup"
VIAddVersionKey /LANG=0 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=0 LegalCopyright "© ${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(DataStays)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; Chinese first: it is the program's own language; English for other Windows display languages.
!insertmacro MUI_LANGUAGE SimpChinese
!insertmacro MUI_LANGUAGE English

LangString DataStays ${LANG_SIMPCHINESE} "将从你的计算机卸载 $(^NameDA)。你的数据（%APPDATA%\${APP_NAME}）会保留，不再需要时可手动删除。"
LangString DataStays ${LANG_ENGLISH} "$(^NameDA) will be uninstalled from your computer. Your data (%APPDATA%\${APP_NAME}) is kept; delete it by hand if you no longer need it."
LangString FirewallAdded ${LANG_SIMPCHINESE} "已在 Windows 防火墙中允许本程序接收 UDP 9999（设备发现）。"
LangString FirewallAdded ${LANG_ENGLISH} "Windows Firewall now lets in UDP 9999 (discovery) for the program."
LangString FirewallNotAdded ${LANG_SIMPCHINESE} "未添加防火墙规则（需要以管理员身份运行安装程序）：Windows 首次运行本程序时会询问是否允许其访问网络。"
LangString FirewallNotAdded ${LANG_ENGLISH} "No firewall rule added (that needs the setup run as administrator): Windows asks whether to let the program in when it first runs."
LangString FirewallFailed ${LANG_SIMPCHINESE} "添加防火墙规则失败（netsh 退出状态 $0）。"
LangString FirewallFailed ${LANG_ENGLISH} "Adding the firewall rule failed (netsh exit status $0)."
LangString FirewallLeft ${LANG_SIMPCHINESE} "Windows 防火墙规则“${APP_NAME}”未能删除（需要管理员权限）。请以管理员身份运行：netsh advfirewall firewall delete rule name=$\"${APP_NAME}$\""
LangString FirewallLeft ${LANG_ENGLISH} "The Windows Firewall rule $\"${APP_NAME}$\" could not be removed (that needs administrator rights). Run as administrator: netsh advfirewall firewall delete rule name=$\"${APP_NAME}$\""
LangString ProgramRunning ${LANG_SIMPCHINESE} "$(^NameDA) 正在运行，无法更新。请先关闭它，然后重试。"
LangString ProgramRunning ${LANG_ENGLISH} "$(^NameDA) is running and cannot be updated. Close it, then retry."
LangString ProgramInUse ${LANG_SIMPCHINESE} "$(^NameDA) 正在运行，无法删除。请先关闭它，然后重试。"
LangString ProgramInUse ${LANG_ENGLISH} "$(^NameDA) is running and cannot be removed. Close it, then retry."

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; An earlier version still running cannot be replaced: say so rather than NSIS's file error.
  retry:
  ClearErrors
  Delete "$INSTDIR\${PROGRAM_FILE}"
  ${If} ${Errors}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" /SD IDCANCEL IDRETRY retry
    Abort "$(ProgramRunning)"
  ${EndIf}
  File "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}" "" "$INSTDIR\${PROGRAM_FILE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayName "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" Publisher "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\${PROGRAM_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoRepair 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" EstimatedSize $0

  ; Only an administrator may change the firewall; without one, Windows asks the user itself
  ; when the program first listens.
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    ; A rule from an earlier install first, so reinstalling never leaves two.
    nsExec::Exec '"${NETSH}" advfirewall firewall delete rule name="${APP_NAME}"'
    Pop $0
    nsExec::Exec '"${NETSH}" advfirewall firewall add rule ${FIREWALL_RULE} program="$INSTDIR\${PROGRAM_FILE}" enable=yes'
    Pop $0
    ${If} $0 == 0
      WriteRegDWORD HKCU "${UNINSTALL_KEY}" FirewallRule 1
      DetailPrint "$(FirewallAdded)"
    ${Else}
      DetailPrint "$(FirewallFailed)"
    ${EndIf}
  ${Else}
    DetailPrint "$(FirewallNotAdded)"
  ${EndIf}
SectionEnd

Function un.RemoveFirewallRule
  StrCpy $1 'advfirewall firewall delete rule name="${APP_NAME}"'
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    nsExec::Exec '"${NETSH}" $1'
    Pop $0
  ${Else}
    ; The rule was added as administrator: ask for that right again, for this one command.
    ExecShellWait runas "${NETSH}" "$1" SW_HIDE
  ${EndIf}
  ; "show rule" fails once no rule of that name is left.
  nsExec::Exec '"${NETSH}" advfirewall firewall show rule name="${APP_NAME}"'
  Pop $0
  ${If} $0 == 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(FirewallLeft)" /SD IDOK
    DetailPrint "$(FirewallLeft)"
  ${EndIf}
FunctionEnd

Section Uninstall
  SetShellVarContext current
  ; The running program cannot be deleted: stop before anything else is gone.
  retry:
  ClearErrors
  Delete "$INSTDIR\${PROGRAM_FILE}"
  ${If} ${Errors}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramInUse)" /SD IDCANCEL IDRETRY retry
    Abort "$(ProgramInUse)"
  ${EndIf}
  Delete "${SHORTCUT}"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" FirewallRule
  ${If} $0 == 1
    Call un.RemoveFirewallRule
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: anything else in it was not put there by us.
  RMDir "$INSTDIR"
SectionEnd
