# Build settings of the page: the platform's addresses and the version it shows. They reach
# Vite as VITE_* variables through frontend.env, which the front-end build depends on.
set(ZA_AUTH_ENDPOINT "https://auth.corvane.example" CACHE STRING "Platform authorisation endpoint")
set(ZA_WEB_ENDPOINT "https://web.corvane.example" CACHE STRING "Platform web endpoint")
set(ZA_MQ_HOST "mq.corvane.example" CACHE STRING "Platform message-queue host")
set(ZA_DOCS_SITE "https://docs.corvane.example" CACHE STRING "Documentation site")

set(ZA_FRONTEND_ENV ${CMAKE_BINARY_DIR}/frontend.env)
file(CONFIGURE OUTPUT ${ZA_FRONTEND_ENV} CONTENT
"VITE_APP_VERSION=${ZA_VERSION}
VITE_CORVANE_AUTH_ENDPOINT=${ZA_AUTH_ENDPOINT}
VITE_CORVANE_WEB_ENDPOINT=${ZA_WEB_ENDPOINT}
VITE_CORVANE_MQ_HOST=${ZA_MQ_HOST}
VITE_CORVANE_DOCS_SITE=${ZA_DOCS_SITE}
")
