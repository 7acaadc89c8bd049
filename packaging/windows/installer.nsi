; The Tavrik Server installer. Built by scripts/make-windows-installer.sh, which passes
;   VERSION  the version being installed
;   STAGE    the staged files: programs\ (the three programs and ui\), components\ (the
;            third-party programs laid out as under the base directory) and
;            remove-components.nsh (the lines that remove exactly those again)
;   OUTFILE  where the installer is written
;
; Silent use: Setup.exe /S [/D=folder]   and   uninstall.exe /S [/PURGE]
; Without /PURGE (or the box ticked) the uninstaller keeps sites, data, the MySQL data, the
; certificates and the backups.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
; Tests pass a faster compressor (-DCOMPRESSOR=zlib).
!ifndef COMPRESSOR
  !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}

!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Tavrik Server"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrikServer"
!define PRODUCT_KEY "Software\TavrikServer"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define DEFAULT_DIR "C:\TavrikServer"
!define DASHBOARD_URL "http://127.0.0.1:48120/"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${DEFAULT_DIR}"
InstallDirRegKey HKLM "${PRODUCT_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage components
UninstPage instfiles

; Stops the server of this installation when it runs, before any of its files are replaced or
; removed: a running program cannot be replaced, and a server left running would keep the stack's
; programs and ports. The server is the process whose pid it recorded in data\tavrikd.pid, and
; only while that process is this folder's tavrikd.exe (a pid may have been taken by another
; program since). It is asked to stop as "Stop Tavrik Server" asks it, and waited for; one that
; has not ended after a minute stops the installer before anything was changed.
!define STOP_WAIT_MS 60000
Var ServerStopped  ; 1 once StopServer has stopped a running server
!macro DefineStopServer UN
Function ${UN}StopServer
  StrCpy $ServerStopped 0
  ClearErrors
  FileOpen $0 "$INSTDIR\data\tavrikd.pid" r
  ${If} ${Errors}
    Return
  ${EndIf}
  FileRead $0 $1
  FileClose $0
  IntOp $1 $1 + 0
  ${If} $1 <= 0
    Return
  ${EndIf}
  ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
  System::Call 'kernel32::OpenProcess(i 0x00101000, i 0, i r1) p .r2'
  ${If} $2 == 0
    Return
  ${EndIf}
  System::Call 'kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r3, *i ${NSIS_MAX_STRLEN}) i .r4'
  ${If} $4 == 0
  ${OrIf} $3 != "$INSTDIR\tavrikd.exe"
    System::Call 'kernel32::CloseHandle(p r2)'
    Return
  ${EndIf}
  DetailPrint "Stopping ${PRODUCT} (pid $1)"
  ${If} ${FileExists} "$INSTDIR\tavrik.exe"
    nsExec::ExecToLog '"$INSTDIR\tavrik.exe" stop'
    Pop $0
  ${EndIf}
  System::Call 'kernel32::WaitForSingleObject(p r2, i ${STOP_WAIT_MS}) i .r4'
  System::Call 'kernel32::CloseHandle(p r2)'
  ${If} $4 != 0
    StrCpy $0 "${PRODUCT} (pid $1) is still running and did not stop within a minute."
    StrCpy $0 "$0 Stop it with $\"Stop ${PRODUCT}$\" in the Start menu (or end tavrikd.exe"
    MessageBox MB_ICONSTOP|MB_OK "$0 in the Task Manager), then try again. Nothing was changed." \
      /SD IDOK
    DetailPrint "${PRODUCT} (pid $1) did not stop; nothing was changed"
    SetErrorLevel 2
    Abort
  ${EndIf}
  StrCpy $ServerStopped 1
FunctionEnd
!macroend
!insertmacro DefineStopServer ""
!insertmacro DefineStopServer "un."

Section "${PRODUCT}" SecMain
  SectionIn RO
  SetShellVarContext all
  Call StopServer

  SetOutPath "$INSTDIR"
  File /r "${STAGE}/programs/*"
  File /r "${STAGE}/components/*"

  ; The server finds its base directory through TAVRIK_BASE_DIR when it is not the default one.
  ; The variable is ours only when it names this folder: another value is left alone. It is a
  ; plain string: a folder name may hold "%", which an expandable one would take for a variable.
  ReadRegStr $1 HKLM "${ENV_KEY}" "TAVRIK_BASE_DIR"
  ${If} "$INSTDIR" != "${DEFAULT_DIR}"
    ${If} $1 == ""
    ${OrIf} $1 == "$INSTDIR"
      WriteRegStr HKLM "${ENV_KEY}" "TAVRIK_BASE_DIR" "$INSTDIR"
      SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=3000
    ${Else}
      DetailPrint "TAVRIK_BASE_DIR already names $1; it is left as it is"
    ${EndIf}
  ${EndIf}

  ; mkcert's local certificate authority, so that browsers trust the sites' certificates.
  DetailPrint "Installing the local certificate authority"
  nsExec::ExecToLog '"$INSTDIR\bin\mkcert.exe" -install'
  Pop $0
  ${If} $0 != 0
    DetailPrint "mkcert -install failed ($0): run it again from $INSTDIR\bin to trust the sites"
  ${EndIf}

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\launcher.exe" "" \
    "$INSTDIR\launcher.exe" 0 SW_SHOWNORMAL "" "Start ${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Stop ${PRODUCT}.lnk" "$INSTDIR\tavrik.exe" "stop" \
    "$INSTDIR\tavrik.exe" 0 SW_SHOWMINIMIZED "" "Stop ${PRODUCT} and its services"
  WriteINIStr "$SMPROGRAMS\${PRODUCT}\Dashboard.url" "InternetShortcut" "URL" "${DASHBOARD_URL}"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${PRODUCT_KEY}" "Version" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\launcher.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; A server stopped for the install runs again, started as the Start-menu entry starts it, for
  ; this folder.
  ${If} $ServerStopped == 1
    DetailPrint "Starting ${PRODUCT} again"
    System::Call 'kernel32::SetEnvironmentVariableW(w "TAVRIK_BASE_DIR", w "$INSTDIR")'
    nsExec::ExecToLog '"$INSTDIR\launcher.exe"'
    Pop $0
    ${If} $0 != 0
      DetailPrint "${PRODUCT} did not start again ($0): start it from the Start menu"
    ${EndIf}
  ${EndIf}
SectionEnd

Section "un.${PRODUCT}" UnSecMain
  SectionIn RO
  SetShellVarContext all
  Call un.StopServer

  Delete "$INSTDIR\tavrikd.exe"
  Delete "$INSTDIR\launcher.exe"
  Delete "$INSTDIR\tavrik.exe"
  Delete "$INSTDIR\windows-sources.txt"
  RMDir /r "$INSTDIR\ui"
  !include "${STAGE}/remove-components.nsh"
  ; What the server generates from its own records at every start.
  RMDir /r "$INSTDIR\nginx\vhosts"
  RMDir "$INSTDIR\nginx"

  RMDir /r "$SMPROGRAMS\${PRODUCT}"
  ReadRegStr $1 HKLM "${ENV_KEY}" "TAVRIK_BASE_DIR"
  ${If} $1 == "$INSTDIR"
    DeleteRegValue HKLM "${ENV_KEY}" "TAVRIK_BASE_DIR"
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=3000
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
  Delete "$INSTDIR\uninstall.exe"
SectionEnd

Section /o "un.Also delete my sites, databases, certificates and backups" UnSecPurge
  DetailPrint "Deleting the sites, databases, certificates and backups"
  RMDir /r "$INSTDIR\sites"
  RMDir /r "$INSTDIR\data"
  RMDir /r "$INSTDIR\mysql\data"
  RMDir "$INSTDIR\mysql"
  RMDir /r "$INSTDIR\ssl"
  RMDir /r "$INSTDIR\backups"
  RMDir /r "$INSTDIR\logs"
  RMDir /r "$INSTDIR\cache"
  RMDir /r "$INSTDIR\mail"
  RMDir /r "$INSTDIR\adminer"
  RMDir /r "$INSTDIR\nginx"
  Delete "$INSTDIR\php\php.ini"
  RMDir "$INSTDIR\php"
  RMDir "$INSTDIR\bin"
SectionEnd

Section "-un.Finish"
  ; The base folder goes only when nothing is left in it.
  RMDir "$INSTDIR"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecPurge} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
