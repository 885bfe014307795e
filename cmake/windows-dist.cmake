# cmake -DPROGRAM= -DSTAGE= -DZIP= -DSETUP= -DMAKENSIS= -DSCRIPT= -DSETTINGS= -DZIP_SCRIPT=
#       -DDEFAULT_EPOCH= -DICON_PNG= -P windows-dist.cmake   (the target zephal_windows_installer)
# Stages the executable with a fixed time, zips it and builds the installer around it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch "${DEFAULT_EPOCH}")
endif()
if(NOT MAKENSIS)
  message(FATAL_ERROR "makensis not found: the installer needs Debian's nsis package (scripts/setup)")
endif()
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY_FILE "${PROGRAM}" "${STAGE}/zephal-assistant.exe")
# ZIP entries carry local times.
set(ENV{TZ} UTC)
execute_process(COMMAND "${CMAKE_COMMAND}" -DOUT=${ZIP} -DMTIME=${epoch} -DPATHS=zephal-assistant.exe
                        -DPROGRAMS=zephal-assistant.exe
                        -P "${ZIP_SCRIPT}"
  WORKING_DIRECTORY "${STAGE}" COMMAND_ERROR_IS_FATAL ANY)
find_program(NODE node REQUIRED)
get_filename_component(packaging "${SCRIPT}" DIRECTORY)
execute_process(COMMAND "${NODE}" "${packaging}/wizard-bitmap.mjs" "${ICON_PNG}" "${STAGE}/wizard.bmp"
  COMMAND_ERROR_IS_FATAL ANY)
# The installer stores the time of every file it carries (the picture too).
execute_process(COMMAND touch -d @${epoch} "${STAGE}/zephal-assistant.exe" "${STAGE}/wizard.bmp"
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${SETUP}")
execute_process(COMMAND "${MAKENSIS}" -INPUTCHARSET UTF8 -NOCD -V2 -WX -DSETTINGS=${SETTINGS} "${SCRIPT}"
  COMMAND_ERROR_IS_FATAL ANY)
