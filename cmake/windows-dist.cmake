# cmake -DPROGRAM= -DSTAGE= -DZIP= -DSETUP= -DSETTINGS= -DMAKENSIS= -DSCRIPT= -DZIP_SCRIPT=
#       -DDEFAULT_EPOCH= -DICON_PNG= -DAPP_NAME= -P windows-dist.cmake
# (the target zephal_windows_installer, and the installer test with setups of its own)
# Stages the executable with a fixed time, zips it and builds the installer around it. When
# the environment names a certificate and key (ZA_SIGN_CERT, ZA_SIGN_KEY; packaging/windows/sign
# reads the rest), the staged program is signed before it is zipped and packed, and makensis
# signs the uninstaller and the setup program as it writes them.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch "${DEFAULT_EPOCH}")
endif()
if(NOT MAKENSIS)
  message(FATAL_ERROR "makensis not found: the installer needs Debian's nsis package (scripts/setup)")
endif()
get_filename_component(packaging "${SCRIPT}" DIRECTORY)
set(sign_define)
if(NOT "$ENV{ZA_SIGN_CERT}" STREQUAL "" OR NOT "$ENV{ZA_SIGN_KEY}" STREQUAL "")
  if("$ENV{ZA_SIGN_CERT}" STREQUAL "" OR "$ENV{ZA_SIGN_KEY}" STREQUAL "")
    message(FATAL_ERROR "signing needs both ZA_SIGN_CERT and ZA_SIGN_KEY")
  endif()
  find_program(OSSLSIGNCODE osslsigncode)
  if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode not found: signing needs Debian's osslsigncode package (scripts/setup)")
  endif()
  # The signing time when no timestamp server is named.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  set(sign "${packaging}/sign")
  set(sign_define "-DSIGN=${sign}")
  message(STATUS "Signing with $ENV{ZA_SIGN_CERT}")
else()
  message(STATUS "Not signed: ZA_SIGN_CERT and ZA_SIGN_KEY name no certificate and key")
endif()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY_FILE "${PROGRAM}" "${STAGE}/zephal-assistant.exe")
if(sign_define)
  execute_process(COMMAND "${sign}" "${STAGE}/zephal-assistant.exe" "${APP_NAME}" COMMAND_ERROR_IS_FATAL ANY)
endif()
# ZIP entries carry local times.
set(ENV{TZ} UTC)
execute_process(COMMAND "${CMAKE_COMMAND}" -DOUT=${ZIP} -DMTIME=${epoch} -DPATHS=zephal-assistant.exe
                        -DPROGRAMS=zephal-assistant.exe
                        -P "${ZIP_SCRIPT}"
  WORKING_DIRECTORY "${STAGE}" COMMAND_ERROR_IS_FATAL ANY)
find_program(NODE node REQUIRED)
execute_process(COMMAND "${NODE}" "${packaging}/wizard-bitmap.mjs" "${ICON_PNG}" "${STAGE}/wizard.bmp"
  COMMAND_ERROR_IS_FATAL ANY)
# The installer stores the time of every file it carries (the picture too).
execute_process(COMMAND touch -d @${epoch} "${STAGE}/zephal-assistant.exe" "${STAGE}/wizard.bmp"
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${SETUP}")
execute_process(COMMAND "${MAKENSIS}" -INPUTCHARSET UTF8 -NOCD -V2 -WX -DSETTINGS=${SETTINGS}
                        "-DPROGRAM=${STAGE}/zephal-assistant.exe" "-DWIZARD_BITMAP=${STAGE}/wizard.bmp"
                        "-DOUT_FILE=${SETUP}" ${sign_define} "${SCRIPT}"
  COMMAND_ERROR_IS_FATAL ANY)
