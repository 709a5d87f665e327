# Heliocentric Julian dates by astropy at the geocentre, IERS downloads off:
# reads "jd ra dec" lines (degrees) and prints the HJD of each.
import sys

from astropy.utils import iers

iers.conf.auto_download = False
iers.conf.auto_max_age = None

import astropy.units as u
from astropy.coordinates import EarthLocation, SkyCoord
from astropy.time import Time

rows = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
geocentre = EarthLocation.from_geocentric(0, 0, 0, unit=u.m)
for jd, ra, dec in rows:
    t = Time(jd, format="jd", scale="utc", location=geocentre)
    star = SkyCoord(ra * u.deg, dec * u.deg, frame="icrs")
    print("%.10f" % (t.utc + t.light_travel_time(star, "heliocentric")).jd)
