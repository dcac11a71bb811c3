# The product's identity, written once: the version information of every Windows module, the version banner
# of the programs, the packages' metadata and the pkg-config files all take it from here.
include_guard(GLOBAL)

set(QW_PRODUCT_NAME "Quenwick")
set(QW_COMPANY_NAME "The Quenwick Project")
set(QW_COPYRIGHT "Copyright (c) 2019-2026 The Quenwick Project. All rights reserved.")
set(QW_BUG_ADDRESS "quenwick-bugs@quenwick.example")
set(QW_HOMEPAGE "https://quenwick.example/")
# The four-part version Windows shows: major, minor, patch and a build number.
set(QW_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

# What each shipped module is, as its version information and its pkg-config file describe it.
set(QW_DESCRIPTION_credsweep "Quenwick credential-cache removal tool")
set(QW_DESCRIPTION_cctool "Quenwick credential-cache tool")
set(QW_DESCRIPTION_vaultlink "Quenwick API credential-cache type plug-in")
set(QW_DESCRIPTION_faultlog "Quenwick error tables and error reporting")
set(QW_DESCRIPTION_ticketdesk "Quenwick ticket-manager API compatibility library")
set(QW_DESCRIPTION_mechfront "Quenwick GSS-API compatibility library")
set(QW_DESCRIPTION_msgfront "Quenwick error-message API compatibility library")
set(QW_DESCRIPTION_quenwick "Quenwick core Kerberos library")
set(QW_DESCRIPTION_krbcc64 "Quenwick credentials-cache service store")
set(QW_DESCRIPTION_secmech "Quenwick GSS-API library")
