#!/usr/bin/python3
"""Reference horizontal coordinates for the alt-az helper test.

Independent of the C++ code: Greenwich mean sidereal time from the IAU 1982
expression (Meeus, Astronomical Algorithms, 12.4) and the horizontal position by
rotating the equatorial unit vector with numpy matrices (no asin/atan2 chain of
the helper). Prints the C++ table held in test_altaz.cpp.
"""
import numpy as np

sites = [  # name, latitude, east longitude (degrees)
    ("Greenwich", 51.4769, -0.0005),
    ("Mauna Kea", 19.8207, -155.4681),
    ("Sydney", -33.8688, 151.2093),
    ("Ondrejov", 49.9085, 14.7814),
    ("Paranal", -24.6272, -70.4042),
]
stars = [  # name, RA, Dec (degrees)
    ("Vega", 279.2347, 38.7837),
    ("Sirius", 101.2872, -16.7161),
    ("Polaris", 37.9546, 89.2641),
    ("Betelgeuse", 88.7929, 7.4071),
]
dates = [2451545.0, 2458849.8, 2460000.25, 2461000.6]


def gmst_deg(jd):
    t = (jd - 2451545.0) / 36525.0
    return (280.46061837 + 360.98564736629 * (jd - 2451545.0) + 0.000387933 * t * t
            - t ** 3 / 38710000.0) % 360.0


def rot_y(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, 0, -s], [0, 1, 0], [s, 0, c]])


def altaz(ra, dec, lat, lon, jd):
    ha = np.radians(gmst_deg(jd) + lon - ra)
    d = np.radians(dec)
    # Equatorial frame of the observer: x to the meridian's equator point, y west, z pole.
    v = np.array([np.cos(d) * np.cos(ha), -np.cos(d) * np.sin(ha), np.sin(d)])
    # Tilt the pole down to the zenith: x becomes south, z the zenith.
    h = rot_y(np.radians(90.0 - lat)) @ v
    south, east, up = h[0], h[1], h[2]
    alt = np.arcsin(np.clip(up, -1, 1))
    az = np.arctan2(east, -south) % (2 * np.pi)  # from north through east
    return alt, az


for site, lat, lon in sites:
    for star, ra, dec in stars:
        for jd in dates:
            alt, az = altaz(ra, dec, lat, lon, jd)
            if np.degrees(alt) > 85:  # azimuth is ill-defined near the zenith
                continue
            print(f'    {{{ra}, {dec}, {lat}, {lon}, {jd}, {np.degrees(alt):.6f}, {np.degrees(az):.6f}}},'
                  f'  // {site}, {star}')
