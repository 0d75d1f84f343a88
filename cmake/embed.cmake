# Embeds files into the program as byte arrays, optionally gzip-compressed.
#   tvl_embed(<target> NAMESPACE <ns> BASE <dir> FILES <f>... [GZIP])
# generates a source with `const tvl::embed::Asset* <ns>::find(std::string_view path)` and
# `std::span<const tvl::embed::Asset> <ns>::all()` and adds it to <target>.
set(TVL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_gen.cmake)

function(tvl_embed target)
  cmake_parse_arguments(E "GZIP" "NAMESPACE;BASE" "FILES" ${ARGN})
  string(REPLACE "::" "_" stem ${E_NAMESPACE})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${stem}.cpp)
  set(inputs "")
  set(deps "")
  foreach(f ${E_FILES})
    file(RELATIVE_PATH rel ${E_BASE} ${f})
    if(E_GZIP)
      set(gz ${CMAKE_CURRENT_BINARY_DIR}/embed_${stem}/${rel}.gz)
      get_filename_component(gzdir ${gz} DIRECTORY)
      add_custom_command(OUTPUT ${gz}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${gzdir}
        COMMAND sh -c "gzip -9 -n -c '${f}' > '${gz}'"
        DEPENDS ${f} VERBATIM)
      list(APPEND inputs "${rel}=${gz}")
      list(APPEND deps ${gz})
    else()
      list(APPEND inputs "${rel}=${f}")
      list(APPEND deps ${f})
    endif()
  endforeach()
  string(REPLACE ";" "|" joined "${inputs}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${E_NAMESPACE} -DGZIP=${E_GZIP} "-DINPUTS=${joined}" -P ${TVL_EMBED_SCRIPT}
    DEPENDS ${deps} ${TVL_EMBED_SCRIPT} VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
