# What `cmake --install` puts in place: the program, the shared libraries,
# the examples, the manual page and the KEL primer. The installed program
# and libraries find each other through a relative run path.
include(GNUInstallDirs)

set(telvor_shared_libraries)
foreach(t pelm11 kelcalls telvor_win)
  if(TARGET ${t})
    list(APPEND telvor_shared_libraries ${t})
  endif()
endforeach()
if(TARGET telvor)
  set_target_properties(telvor PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS telvor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(telvor_shared_libraries)
  set_target_properties(${telvor_shared_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${telvor_shared_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET kelcalls)
  install(FILES ${PROJECT_SOURCE_DIR}/library/kelcalls.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/telvor/examples
        FILES_MATCHING PATTERN "*.kel" PATTERN "*.c" PATTERN "README.md")
install(FILES ${PROJECT_SOURCE_DIR}/docs/telvor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/kel-primer.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
