# Embeds a text file (a form description) in a target as a C string named symbol, so that a
# library carries its descriptions inside it. Editing the file reconfigures and rebuilds.
function(embed_text target file symbol)
  file(READ ${file} content)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  file(WRITE ${out}.in
    "// Generated from ${file}\nextern const char* const ${symbol};\n"
    "const char* const ${symbol} = R\"FORMDESC(${content})FORMDESC\";\n")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
