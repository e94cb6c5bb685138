# The LV2 bundle's description from the framework's .ttl writer, into the bundle hosts
# get: without the MOD devices' brand and label (a vocabulary no LV2 host here knows,
# which validators refuse), and for Windows with the manifest naming the .dlls and the
# panel's Windows kind.
#   cmake -DFROM=written-bundle -DTO=bundle [-DBINARY=dll] -P lv2_ttl.cmake
file(GLOB ttl_files ${FROM}/*.ttl)
foreach(path ${ttl_files})
  get_filename_component(name ${path} NAME)
  file(READ ${path} text)
  string(REGEX REPLACE "\n    mod:(brand|label) \"[^\"]*\" ;" "" text "${text}")
  if(BINARY STREQUAL "dll")
    string(REPLACE "brsynth_dpf_dsp.so>" "brsynth_dpf_dsp.dll>" text "${text}")
    string(REPLACE "brsynth_dpf_ui.so>" "brsynth_dpf_ui.dll>" text "${text}")
    string(REPLACE "a ui:X11UI ;" "a ui:WindowsUI ;" text "${text}")
  endif()
  file(WRITE ${TO}/${name} "${text}")
endforeach()
