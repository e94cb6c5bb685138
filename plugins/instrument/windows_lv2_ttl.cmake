# The Windows LV2 bundle's description: the Linux bundle's .ttl files, the manifest
# naming the .dll.   cmake -DFROM=linux-bundle -DTO=windows-bundle -P windows_lv2_ttl.cmake
file(GLOB ttl_files ${FROM}/*.ttl)
foreach(path ${ttl_files})
  get_filename_component(name ${path} NAME)
  file(READ ${path} text)
  string(REPLACE "brsynth_dpf_dsp.so>" "brsynth_dpf_dsp.dll>" text "${text}")
  file(WRITE ${TO}/${name} "${text}")
endforeach()
