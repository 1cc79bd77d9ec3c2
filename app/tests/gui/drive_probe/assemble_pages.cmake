# The front end as built, with the driving script beside it: a copy of
# DIST in OUT, the script as OUT/assets/drive.js, loaded by index.html after
# the page's own script.
file(REMOVE_RECURSE ${OUT})
file(COPY ${DIST}/ DESTINATION ${OUT})
file(COPY_FILE ${DRIVER} ${OUT}/assets/drive.js)
file(READ ${OUT}/index.html page)
string(FIND "${page}" "</head>" head_end)
if(head_end EQUAL -1)
  message(FATAL_ERROR "the front end's index.html has no </head>")
endif()
string(REPLACE "</head>" "  <script type=\"module\" crossorigin src=\"/assets/drive.js\"></script>\n  </head>" page "${page}")
file(WRITE ${OUT}/index.html "${page}")
